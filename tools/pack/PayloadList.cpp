// The payload list: which files become records, under which names, in which order.
#include "tools/pack/PayloadList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "payload/PayloadName.h"
#include "payload/PayloadRecord.h"
#include "tools/cli/ToolFiles.h"

namespace fs = std::filesystem;

namespace {

// A payload list is a few lines per file; anything larger is not one.
constexpr std::uint64_t kPayloadListSizeLimit = 64u << 20;

bool IsAccepted(const std::string& name) {
    return IsAcceptedPayloadName(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
}

std::string Printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string RefusalReason(const std::string& name) {
    return "record name \"" + Printable(name) +
           "\" refused: " + DescribePayloadNameFault(CheckPayloadName(name.data(), name.size()));
}

} // namespace

bool ParsePayloadList(const std::string& text, const std::string& baseDirectory, std::vector<PayloadEntry>& entries,
                      std::string& error) {
    entries.clear();
    std::istringstream lines(text);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            error = where + "expected \"name<TAB>file\"";
            return false;
        }
        PayloadEntry entry{line.substr(0, tab), line.substr(tab + 1), "", number};
        if (!IsAccepted(entry.name)) {
            error = where + RefusalReason(entry.name);
            return false;
        }
        if (entry.file.empty()) {
            error = where + "no file given for \"" + entry.name + "\"";
            return false;
        }
        const fs::path file = fs::u8path(entry.file);
        if (file.is_relative() && !baseDirectory.empty()) {
            entry.file = (fs::u8path(baseDirectory) / file).u8string();
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

bool ReadPayloadList(const std::string& listPath, std::vector<PayloadEntry>& entries, std::string& error) {
    std::vector<std::uint8_t> bytes;
    FileFault fault;
    if (!ReadWholeFileChecked(listPath, kPayloadListSizeLimit, "cannot read the payload list", bytes, fault)) {
        error = fault.reason;
        return false;
    }
    const std::string base = fs::u8path(listPath).parent_path().u8string();
    if (!ParsePayloadList(std::string(bytes.begin(), bytes.end()), base, entries, error)) {
        return false;
    }
    for (PayloadEntry& entry : entries) {
        entry.source = listPath;
    }
    return true;
}

std::string EntryPath(const PayloadEntry& entry) { return entry.line != 0 ? entry.source : entry.file; }

std::string EntryLine(const PayloadEntry& entry) {
    return entry.line != 0 ? "line " + std::to_string(entry.line) + ": " : "";
}

bool ListPayloadFolder(const std::string& folder, std::vector<PayloadEntry>& entries, std::string& error) {
    entries.clear();
    std::error_code code;
    const fs::path top = fs::u8path(folder);
    if (!fs::is_directory(top, code)) {
        error = folder + ": not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(top, fs::directory_options::none, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        const fs::file_status status = it->status(code); // follows a link
        if (code) {
            error = it->path().u8string() + ": " + code.message();
            return false;
        }
        if (it->is_symlink(code) && fs::is_directory(status)) {
            error = it->path().u8string() + ": a symbolic link to a folder (list its files, or pack the folder itself)";
            return false;
        }
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            error = it->path().u8string() + ": not a regular file";
            return false;
        }
        const fs::path relative = it->path().lexically_relative(top);
        std::string name;
        for (const fs::path& element : relative) {
            // A backslash inside a host file name would read as a separator once stored.
            if (element.u8string().find('\\') != std::string::npos) {
                error = it->path().u8string() + ": a file name with a backslash";
                return false;
            }
            if (!name.empty()) {
                name += '\\';
            }
            name += element.u8string();
        }
        if (!IsAccepted(name)) {
            error = it->path().u8string() + ": " + RefusalReason(name);
            return false;
        }
        entries.push_back(PayloadEntry{name, it->path().u8string(), "", 0});
    }
    if (code) {
        error = folder + ": " + code.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const PayloadEntry& a, const PayloadEntry& b) { return a.name < b.name; });
    return true;
}
