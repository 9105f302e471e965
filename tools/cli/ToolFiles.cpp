// The tools' file steps that are the same on every system, over the system's own (ToolFilesPosix.cpp,
// ToolFilesWindows.cpp).
#include "tools/cli/ToolFiles.h"

// Without the self check, Close would drop the handle and other.Release() would then return -1,
// losing the file.
ToolFileHandle& ToolFileHandle::operator=(ToolFileHandle&& other) noexcept {
    if (this != &other) {
        // Any handle this object held is closed first; its close result is ignored here.
        Close();
        handle_ = other.Release();
    }
    return *this;
}

// After Release this object holds -1 and will not close the handle, so the caller owns it.
std::intptr_t ToolFileHandle::Release() {
    const std::intptr_t handle = handle_;
    handle_ = -1;
    return handle;
}

std::string DescribeChange(const std::vector<std::string>& moved) {
    // The names are joined with commas and a final "and": {"size"} gives "size", and three names
    // give "size, modification time and change time". An empty list gives "identity".
    std::string list = moved.empty() ? std::string("identity") : moved[0];
    for (std::size_t i = 1; i < moved.size(); ++i) {
        list += (i + 1 == moved.size() ? " and " : ", ") + moved[i];
    }
    return "the file changed while it was read (its " + list + " moved)";
}

bool ReadWholeInput(const InputFile& file, const std::string& path, std::vector<std::uint8_t>& bytes,
                    FileFault& fault) {
    // The read covers exactly the measured size; if the file is now shorter, ReadFileAt fails. The
    // cast cannot lose bits for sizes within the tools' limit.
    bytes.resize(static_cast<std::size_t>(file.size));
    return ReadFileAt(file, path, 0, bytes.data(), bytes.size(), fault);
}

bool ReadWholeFileChecked(const std::string& path, std::uint64_t sizeLimit, const std::string& what,
                          std::vector<std::uint8_t>& bytes, FileFault& fault) {
    InputFile file;
    // The read runs only after a successful open, and the file is closed when `file` goes out of
    // scope.
    return OpenInputFile(path, sizeLimit, what, file, fault) && ReadWholeInput(file, path, bytes, fault);
}

bool BeginInPlace(OutputFile& output, const InputFile& input, const std::string& path, const std::string& what,
                  const std::string& otherLinks, FileFault& fault) {
    // This is checked before the temporary file exists, so a refusal leaves nothing to remove.
    if (input.links > 1) {
        fault = {what + " in place", path,
                 "the file has " + std::to_string(input.links) + " hard links: " + otherLinks};
        return false;
    }
    if (!CheckReplaceableOutput(path, fault) || !output.Create(path, fault)) {
        return false;
    }
    // This marks the output as begun in place for Commit, and is set only once Create has
    // succeeded.
    output.inPlace_ = true;
    if (!output.KeepOwner(input, fault)) {
        // The OutputFile's destructor removes the uncommitted temporary file.
        fault.reason += "; nothing was replaced";
        return false;
    }
    return true;
}

bool FinishInPlace(OutputFile& output, const InputFile& input, const std::string& path, const std::string& what,
                   FileFault& fault) {
    // Passed to Commit as its last check, this runs after the flush and close, just before the
    // rename; both checks must pass.
    const auto unchanged = [&](FileFault& changed) {
        return CheckInputUnchanged(input, path, what, changed) && CheckPathNamesInput(input, path, what, changed);
    };
    // The attributes are copied while the temporary file is still open, since Commit closes it; a
    // fault there means Commit never runs.
    if (output.KeepExtendedAttributes(input, fault) && output.Commit(input.mode, fault, unchanged)) {
        return true;
    }
    // The suffix is added to whichever fault stopped the step, whether from the attributes, Commit
    // or the last check.
    fault.reason += "; nothing was replaced";
    return false;
}
