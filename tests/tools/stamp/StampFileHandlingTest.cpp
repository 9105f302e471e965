// What zelvor-stamp does to the files around a stamp, run as the program itself: --in-place keeps the owner, group,
// mode and extended attributes of the file it replaces or replaces nothing, and refuses a file with other hard links;
// both forms notice an input that changes while they read it. The changes land mid-run for certain: strace holds
// the tool two seconds before a system call (delay injection) while the test changes the input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pe/InstallTagLocator.h"
#include "tests/pe/PeFixture.h"
#include "tests/support/RowName.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolProcess.h"
#include "tools/cli/ToolFiles.h"

namespace {

namespace fs = std::filesystem;

class StampFileHandling : public ToolFileTest {
  protected:
    StampFileHandling() : ToolFileTest(ZELVOR_STAMP_TOOL, "zelvor-stamp-files") {}
    void SetUp() override { SetUpInput(release); }

    // Where the tool lets a user other than root work: the folders open to everyone.
    void OpenFoldersToEveryone() {
        fs::permissions(folder.Path(), fs::perms::all);
        fs::permissions(work, fs::perms::all);
    }

    const Bytes release = MakeSignedPe32(300);
};

bool IsStamped(const Bytes& bytes, const std::string& text) {
    const std::optional<InstallTagLocation> location = LocateInstallTag(bytes.data(), bytes.size());
    return location &&
           std::string(bytes.begin() + static_cast<std::ptrdiff_t>(location->textOffset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(location->textOffset + location->textLength)) ==
               text;
}

TEST_F(StampFileHandling, InPlaceKeepsTheOwnerGroupModeAndExtendedAttributes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the file to nobody:nogroup";
    }
    const std::optional<User> nobody = Nobody();
    if (!nobody) {
        GTEST_SKIP() << "this system has no nobody user or nogroup group";
    }
    // A value with a zero byte and a byte above 0x7F: an attribute is bytes, not a string.
    const std::string origin("release 7\0\xff", 11);
    if (!SetAttribute(in, "user.zelvor.origin", origin)) {
        GTEST_SKIP() << "the file system refuses user extended attributes: " << std::strerror(errno);
    }
    ASSERT_EQ(::chown(in.c_str(), nobody->uid, nobody->gid), 0);
    ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
    // A file capability is dropped by a later change of owner or a later write: it shows the order of the steps.
    if (!SetAttribute(in, "security.capability", NetBindCapability())) {
        std::cout << "no file capability kept: the file system refuses them: " << std::strerror(errno) << "\n";
    }
    const Attributes before = ReadAttributes(in);

    ASSERT_EQ(Run({"stamp", in, "--in-place", "--text", "brand=ZLVR"}), 0) << error;
    ExpectKept(*nobody, 0640, before);
    EXPECT_TRUE(IsStamped(ReadBytes(in), "brand=ZLVR"));
}

TEST_F(StampFileHandling, InPlaceDropsAnAclTheNewFileInheritsFromItsFolder) {
    // The replaced file had no ACL; a temporary file made in a folder with a default ACL gets one, which would give
    // user 12345 access the old file never gave.
    if (!SetAttribute(work.string(), "system.posix_acl_default", DefaultAclForUser12345())) {
        GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
    }
    fs::remove(in);
    WriteBytes(in, release);
    ASSERT_EQ(ReadAttributes(in).count("system.posix_acl_access"), 1u) << "a new file inherits the ACL";
    ASSERT_EQ(::removexattr(in.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
    const Attributes before = ReadAttributes(in);

    ASSERT_EQ(Run({"stamp", in, "--in-place", "--text", "t"}), 0) << error;
    EXPECT_EQ(ReadAttributes(in), before);
    struct stat status {};
    ASSERT_EQ(::stat(in.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_TRUE(IsStamped(ReadBytes(in), "t"));
}

struct InPlaceRefusal {
    const char* name;
    // Given the input's path; returns why the row cannot run here, or "".
    std::function<std::string(const std::string&)> prepare;
    bool asNobody;                     // the tool runs as nobody:nogroup (the files made as root)
    std::vector<const char*> messages; // in the one line of the failure
};

TEST_F(StampFileHandling, InPlaceRefusesWhatItCannotKeepAndReplacesNothing) {
    const std::optional<User> nobody = Nobody();
    const std::string other = (work / "other.exe").string();
    const InPlaceRefusal cases[] = {
        {"a second hard link",
         [&](const std::string& path) {
             fs::create_hard_link(path, other);
             return std::string();
         },
         false,
         {"cannot stamp in place: ", "the file has 2 hard links: stamping in place would leave its other links "
                                     "unstamped; stamp to a new file and rename it over each link"}},
        {"a file of another user in a folder everyone may write",
         [&](const std::string& path) {
             OpenFoldersToEveryone();
             EXPECT_EQ(::chown(path.c_str(), 12345, 12345), 0);
             EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
             return std::string();
         },
         true,
         {"cannot keep the owner: ", "belongs to user 12345 and group 12345", "Operation not permitted",
          "nothing was replaced"}},
        {"a file capability only root may set",
         [&](const std::string& path) {
             OpenFoldersToEveryone();
             EXPECT_EQ(::chown(path.c_str(), nobody->uid, nobody->gid), 0);
             return SetAttribute(path, "security.capability", NetBindCapability())
                        ? std::string()
                        : std::string("the file system refuses file capabilities: ") + std::strerror(errno);
         },
         true,
         {"cannot keep the extended attribute security.capability: ", "Operation not permitted",
          "nothing was replaced"}},
    };
    for (const InPlaceRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && (::geteuid() != 0 || !nobody)) {
            std::cout << "not run: " << c.name << ": needs root and the nobody user and nogroup group\n";
            continue;
        }
        fs::remove_all(work);
        fs::create_directories(work);
        WriteBytes(in, release);
        const std::string whyNot = c.prepare(in);
        if (!whyNot.empty()) {
            std::cout << "not run: " << c.name << ": " << whyNot << "\n";
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(in.c_str(), &before), 0);
        const Attributes attributes = ReadAttributes(in);
        const std::vector<std::string> entries = Entries(work);

        EXPECT_EQ(Run({"stamp", in, "--in-place", "--text", "t"}, c.asNobody ? nobody : std::nullopt), 1) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_EQ(error.rfind("zelvor-stamp: ", 0), 0u) << error;
        for (const char* message : c.messages) {
            EXPECT_NE(error.find(message), std::string::npos) << message << " in " << error;
        }
        // The same file, as it was, under every name; nothing beside it.
        struct stat after {};
        ASSERT_EQ(::stat(in.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(ReadBytes(in), release);
        EXPECT_EQ(ReadAttributes(in), attributes);
        if (fs::exists(other)) {
            EXPECT_EQ(ReadBytes(other), release);
        }
        EXPECT_EQ(Entries(work), entries);
    }
}

// ---- An input that changes while it is stamped -------------------------------------------------------------------

// The two checks before the rename see different changes: the descriptor's times see a write, a rename over the path
// and a removal (the file's link count and change time move); only the path sees its folder renamed away and another
// file put at its path, which leaves the file itself untouched.
TEST_F(StampFileHandling, TheChecksBeforeTheRenameSeeWhatEachCanSee) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
        bool fileUnchanged;
        bool pathNamesIt;
    } cases[] = {
        {"nothing", [](const std::string&) {}, true, true},
        {"another file renamed over it",
         [](const std::string& path) {
             WriteBytes(path + ".next", MakeSignedPe32(300));
             fs::rename(path + ".next", path);
         },
         false, false},
        {"removed", [](const std::string& path) { fs::remove(path); }, false, false},
        {"its folder renamed away and another file put at its path",
         [this](const std::string& path) {
             fs::rename(work / "sub", work / "sub.old");
             fs::create_directories(work / "sub");
             WriteBytes(path, MakeSignedPe32(300));
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work / "sub");
        const std::string path = (work / "sub" / "in.exe").string();
        WriteBytes(path, release);
        InputFile input;
        FileFault fault;
        ASSERT_TRUE(OpenInputFile(path, kToolFileSizeLimit, "cannot read", input, fault)) << fault.reason;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past a coarse clock's tick
        c.change(path);
        fault = {};
        EXPECT_EQ(CheckInputUnchanged(input, path, "cannot stamp", fault), c.fileUnchanged) << fault.reason;
        fault = {};
        EXPECT_EQ(CheckPathNamesInput(input, path, "cannot stamp", fault), c.pathNamesIt) << fault.reason;
    }
}

// The next release: the same size, other bytes in the signature.
Bytes NextRelease() {
    Bytes bytes = MakeSignedPe32(300);
    bytes[kFixtureCertificateOffset + 20] ^= 0xFF;
    return bytes;
}

enum class Change {
    kNone,                  // nothing: the delay alone must not fail the run
    kWrittenInPlace,        // the next release written over the file's bytes (the same size)
    kWrittenModifiedKept,   // so, and its modification time put back as it was (as rsync --inplace does)
    kTruncatedAndRewritten, // truncated and a longer release written
    kRenamedOver,           // the next release written beside it and renamed over its path
};

struct ChangeRow {
    const char* name;
    bool inPlace;
    const char* delayed; // the system call the tool is held before while the input changes
    Change change;
    const char* message; // in the failure's line ("" for a run that must succeed)
};

void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

class StampInputChange : public StampFileHandling, public testing::WithParamInterface<ChangeRow> {};

// What the change leaves at the input's path.
Bytes ChangedBytes(Change change, const Bytes& release) {
    switch (change) {
    case Change::kNone:
        return release;
    case Change::kTruncatedAndRewritten:
        return MakeSignedPe32(333);
    default:
        return NextRelease();
    }
}

void MakeChange(Change change, const std::string& path) {
    const Bytes bytes = ChangedBytes(change, {});
    if (change == Change::kRenamedOver) {
        WriteBytes(path + ".next", bytes);
        ASSERT_EQ(::rename((path + ".next").c_str(), path.c_str()), 0);
        return;
    }
    if (change == Change::kNone) {
        return;
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | (change == Change::kTruncatedAndRewritten ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (change == Change::kWrittenModifiedKept) {
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        EXPECT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
}

TEST_P(StampInputChange, FailsAndReplacesNothing) {
    const ChangeRow& row = GetParam();
    const std::string why = WhyStraceCannotDelay();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string out = (work / "out.exe").string();
    const std::vector<std::string> arguments = row.inPlace
                                                   ? std::vector<std::string>{"stamp", in, "--in-place", "--text", "t"}
                                                   : std::vector<std::string>{"stamp", in, out, "--text", "t"};
    ToolProcess tool(ZELVOR_STAMP_TOOL, arguments, folder / "stderr", std::nullopt, row.delayed);
    // The temporary file appears once the input is open and its headers are read: from then on the tool is held
    // before the delayed call.
    ASSERT_TRUE(WaitForTemporaryFile(work, tool)) << "the tool made no temporary file: " << (tool.Wait(), tool.error);
    MakeChange(row.change, in);
    EXPECT_TRUE(tool.Running()) << "the tool ended before the input changed: the delay did not hold it";
    const int code = tool.Wait();
    const Bytes expected = ChangedBytes(row.change, release);

    if (row.change == Change::kNone) {
        EXPECT_EQ(code, 0) << tool.error;
        EXPECT_TRUE(IsStamped(ReadBytes(row.inPlace ? in : out), "t"));
        return;
    }
    EXPECT_EQ(code, 1) << tool.error;
    EXPECT_EQ(std::count(tool.error.begin(), tool.error.end(), '\n'), 1) << tool.error;
    EXPECT_EQ(tool.error.rfind("zelvor-stamp: cannot stamp: " + in + ": ", 0), 0u) << tool.error;
    EXPECT_NE(tool.error.find(row.message), std::string::npos) << tool.error;
    EXPECT_NE(tool.error.find(row.inPlace ? "nothing was replaced" : "the output was not written"), std::string::npos)
        << tool.error;
    EXPECT_EQ(ReadBytes(in), expected) << "the input holds what the change wrote";
    EXPECT_EQ(Entries(work), std::vector<std::string>{"in.exe"}) << "no output, no temporary file";
}

const ChangeRow kChangeRows[] = {
    {"in place, held before a copy, nothing changes", true, "copy_file_range:when=2", Change::kNone, ""},
    {"to a new file, held before the flush, nothing changes", false, "fsync", Change::kNone, ""},
    {"in place, written during the copy", true, "copy_file_range:when=2", Change::kWrittenInPlace,
     "the file changed while it was read (its modification time and change time moved)"},
    {"in place, written during the copy, modification time put back", true, "copy_file_range:when=2",
     Change::kWrittenModifiedKept, "the file changed while it was read (its change time moved)"},
    {"in place, written after the copy", true, "fsync", Change::kWrittenInPlace, "the file changed while it was read"},
    {"in place, renamed over during the copy", true, "copy_file_range:when=2", Change::kRenamedOver,
     "the file was removed or replaced while it was read"},
    {"in place, renamed over after the copy", true, "fsync", Change::kRenamedOver,
     "the file was removed or replaced while it was read"},
    {"to a new file, written during the copy", false, "copy_file_range:when=2", Change::kWrittenInPlace,
     "the file changed while it was read (its modification time and change time moved)"},
    {"to a new file, truncated and rewritten after the copy", false, "fsync", Change::kTruncatedAndRewritten,
     "the file changed while it was read (its size, modification time and change time moved)"},
    {"to a new file, renamed over during the copy", false, "copy_file_range:when=2", Change::kRenamedOver,
     "the file was removed or replaced while it was read"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StampInputChange, testing::ValuesIn(kChangeRows), RowName());

} // namespace
