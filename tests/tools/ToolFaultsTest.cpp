// The host tools run as programs on bad command lines and hostile files: each row checks the exit code, the one line
// on standard error, and that nothing was written where it must not be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pe/InstallTagLocator.h"
#include "tests/pe/PeFixture.h"
#include "tests/support/RowName.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/HostileFiles.h"
#include "payload/SuiteNames.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs `tool` with `arguments` in `folder`; standard output and error go through files there.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments, const fs::path& folder) {
    // Both capture files sit in the run folder and are removed before returning, so a Names()
    // snapshot taken before or after a run never sees them.
    const fs::path out = folder / ".run.out", err = folder / ".run.err";
    // If fork fails, the parent skips the wait, exitCode stays -1, and the missing capture files
    // read back as empty strings.
    const pid_t child = ::fork();
    // In the child, standard output and error are redirected, then the working folder is changed
    // so relative arguments name the scratch folder's files, then the tool is executed. Any
    // failure ends the child with 127, which no row expects. The child leaves through _exit, so
    // the test process's buffered output and exit handlers do not run a second time.
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        // execv wants a null-terminated array of char*. The pointers refer to the caller's
        // strings, which are never written through and stay alive until exec replaces the child.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ToolRun run;
    // WIFEXITED is false when the tool dies by a signal, such as an abort raised by a sanitizer,
    // so exitCode keeps -1 and matches no expected code.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    // Reading happens only after the wait, so the child has finished writing and has closed both
    // files.
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    // Removing the captures keeps the folder listing identical to the one taken before the run,
    // unless the tool itself wrote something.
    fs::remove(out);
    fs::remove(err);
    return run;
}

// A PE32 image whose resource root holds 65,535 named entries that all name one string of 65,535 characters and
// lead to one subdirectory: 641 KB that a reader copying names into every leaf would blow up to gigabytes.
std::string ManyNamedEntries() {
    // Keeps the first 0x200 bytes of the unsigned fixture as headers and appends one resource
    // section made here.
    Bytes image = MakeUnsignedPe32();
    const std::size_t pe = kSignedFixturePeOffset;
    // The section table follows the 4-byte PE signature, the 20-byte file header and the 224-byte
    // PE32 optional header.
    const std::size_t sectionTable = pe + 24 + 224;
    const std::uint32_t count = 65535;
    // The directory header is 16 bytes and each entry is 8, so the shared name starts at 16 +
    // 65,535 × 8 = 524,296.
    const std::uint32_t nameOffset = 16 + count * 8;
    // The name is a 2-byte length plus 65,535 two-byte characters, so the subdirectory starts at
    // 524,296 + 2 + 131,070 = 655,368.
    const std::uint32_t subdirectory = nameOffset + 2 + 65535 * 2;
    // Rounds up to the 512-byte raw alignment: 655,368 + 16 = 655,384 becomes 655,872. The 16 zero
    // bytes at the subdirectory make it a directory with no entries.
    const std::uint32_t size = (subdirectory + 16 + 0x1FF) & ~0x1FFu;
    Bytes section(size, 0);
    // Offset 12 of a directory header holds the count of named entries. The count of id entries
    // after it stays zero.
    PutLe16(section, 12, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The high bit marks the name field as an offset to a string and the second field as an
        // offset to a subdirectory. Every entry shares both targets, so the file stays small while
        // the named leaves multiply.
        PutLe32(section, 16 + i * 8, 0x80000000u | nameOffset);
        PutLe32(section, 16 + i * 8 + 4, 0x80000000u | subdirectory);
    }
    PutLe16(section, nameOffset, 65535);
    // Every byte of the name's characters becomes 'x'.
    std::fill(section.begin() + nameOffset + 2, section.begin() + subdirectory, 'x');
    // NumberOfSections is set to 1, so the appended section is the only one.
    PutLe16(image, pe + 6, 1);
    // The resource directory is entry 2 of the data directories, which start 96 bytes into the
    // PE32 optional header. Its RVA 0x1000 matches the section's virtual address below.
    PutLe32(image, pe + 24 + 96 + 2 * 8, 0x1000);
    PutLe32(image, pe + 24 + 96 + 2 * 8 + 4, size);
    PutText(image, sectionTable, ".rsrc");
    // VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData sit at offsets 8, 12, 16 and
    // 20 of the section header. Raw data at 0x200 is where the section is appended.
    PutLe32(image, sectionTable + 8, size);
    PutLe32(image, sectionTable + 12, 0x1000);
    PutLe32(image, sectionTable + 16, size);
    PutLe32(image, sectionTable + 20, 0x200);
    // Drops everything after the headers, so the appended section lands exactly at file offset
    // 0x200.
    image.resize(0x200);
    image.insert(image.end(), section.begin(), section.end());
    return AsText(image);
}

// A resource image whose one section's data runs on over a certificate table that ends the file.
Bytes TableInSection() {
    Bytes image = BuildPeImage({{Id(10), Id(1001), Id(0), BytesOf("a record"), 1252}});
    // The security directory's file offset and size are pointed at the last 16 bytes of the image
    // built above.
    const std::size_t table = image.size() - 16;
    WriteLe32(&image[kFixtureSecurityDirectoryField], static_cast<std::uint32_t>(table));
    WriteLe32(&image[kFixtureSecurityDirectoryField + 4], 16);
    return image;
}

// Sets the length with ftruncate and writes no data, so a 2 GB input costs no disk space. Rows
// marked "refused unread" depend on the tool rejecting the size before reading anything.
void MakeSparse(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// A scratch folder of the files the rows name, made afresh for each test.
class ToolFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test if the scratch folder could not be made. Otherwise the paths below would
        // be relative and would write into the current directory.
        ASSERT_FALSE(temp.Path().empty());
        WriteAll(folder / "signed.exe", AsText(MakeSignedPe32(300)));
        WriteAll(folder / "unsigned.exe", AsText(MakeUnsignedPe32()));
        WriteAll(folder / "garbage.bin", std::string(300, 'g'));
        // The first 150 bytes of the signed image: a file cut off part way through its headers.
        WriteAll(folder / "truncated.exe", AsText(MakeSignedPe32(300)).substr(0, 150));
        WriteAll(folder / "named.exe", ManyNamedEntries());
        fs::create_directories(folder / "folder");
        WriteAll(folder / "files/setup.exe", "MZ setup");
        WriteAll(folder / "files/updater.exe", "MZ updater");
        WriteAll(folder / "files/a.txt", "a");
        const std::string programs = ZELVOR_VERSION_FOLDER
            "\\ZelvorUpdaterSetup.exe\tfiles/setup.exe\n.\\ZelvorUpdater.exe\tfiles/updater.exe\n";
        WriteAll(folder / "ok.tsv", programs + "a.txt\tfiles/a.txt\n");
        WriteAll(folder / "directory-entry.tsv", programs + "d\tfolder\n");
        // Two names that differ only in case, both pointing at the same source file.
        WriteAll(folder / "duplicate.tsv", programs + "dup.txt\tfiles/a.txt\nDUP.txt\tfiles/a.txt\n");
        // Each of these two lists leaves out one of the two required programs.
        WriteAll(folder / "no-setup.tsv", ".\\ZelvorUpdater.exe\tfiles/updater.exe\n");
        WriteAll(folder / "no-updater.tsv", ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe\tfiles/setup.exe\n");
        WriteAll(folder / "missing-file.tsv", programs + "m\tfiles/missing\n");
        WriteAll(folder / "sparse.tsv", programs + "big\tsparse-2.3g.bin\n");
        WriteAll(folder / "no-tab.tsv", programs + "just a name\n");
        // 2,469,606,195 bytes, above 2^31. The next file is exactly 2^31 = 2,147,483,648 bytes,
        // the number the stamp row's message quotes.
        MakeSparse(folder / "sparse-2.3g.bin", 2469606195ull);
        MakeSparse(folder / "sparse-2g.exe", 0x80000000ull);
    }

    // The folder's file names, without the scratch files of a run.
    std::vector<std::string> Names() const {
        // Lists only top-level entries, so a tool creating a folder such as out shows up as one
        // new name. Sorting lets two snapshots compare equal whatever order the directory yields.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before folder so it is built first; folder copies its path during construction.
    TempFolder temp{"zelvor-tool-faults"};
    const fs::path folder = temp.Path();
};

struct FaultCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments; // run in the scratch folder, so relative names are its files
    // 0 means the run must succeed. 2 marks a usage error, whose message goes on to a usage line.
    // Any other value is a one-line refusal.
    int exitCode;
    const char* mention; // a part of the message on standard error
    // Runs before the names are recorded, so files it creates count as already there.
    std::function<void(const fs::path&)> prepare = nullptr;
    // Runs after the common checks, with the folder and the captured run.
    std::function<void(const fs::path&, const ToolRun&)> check = nullptr;
};

// Turns a row's short tool name into the built program's path. Any name other than the first four
// falls through to the icon maker.
std::string ToolPath(const std::string& tool) {
    if (tool == "pack") {
        return ZELVOR_PACK_TOOL;
    }
    if (tool == "stamp") {
        return ZELVOR_STAMP_TOOL;
    }
    if (tool == "inspect") {
        return ZELVOR_INSPECT_TOOL;
    }
    if (tool == "resfix") {
        return ZELVOR_RESFIX_TOOL;
    }
    return ZELVOR_ICONMAKER_TOOL;
}

std::vector<FaultCase> FaultCases() {
    // Each helper returns a prepare or check callable. [=] copies the const char* pointers to
    // string literals, which outlive the rows.
    const auto symlink = [](const char* target, const char* link) {
        return [=](const fs::path& folder) { fs::create_symlink(target, folder / link); };
    };
    // Copies signed.exe and leaves only the read permission bits for owner, group and others.
    const auto readOnly = [](const char* name) {
        return [=](const fs::path& folder) {
            fs::copy_file(folder / "signed.exe", folder / name);
            fs::permissions(folder / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        };
    };
    // Compares against a freshly built image, which relies on MakeSignedPe32(300) giving the same
    // bytes that SetUp wrote to signed.exe and readOnly copied.
    const auto unchanged = [](const char* name, const std::function<Bytes()>& original) {
        return [=](const fs::path& folder, const ToolRun&) {
            EXPECT_EQ(ReadAll(folder / name), AsText(original())) << name << " was changed";
        };
    };
    const auto signedFile = [] { return MakeSignedPe32(300); };
    // A list holding the two programs and one entry named `name`.
    const auto listWith = [](std::string name) {
        return [=](const fs::path& folder) {
            WriteAll(folder / "bad-name.tsv", ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe\tfiles/setup.exe\n"
                                                                    ".\\ZelvorUpdater.exe\tfiles/updater.exe\n" +
                                                  name + "\tfiles/a.txt\n");
        };
    };
    // Shared by the name rows. Each row's listWith prepare rewrites bad-name.tsv with its own
    // third line.
    const std::vector<std::string> badNameList = {"--list", "bad-name.tsv", "--rc-dir", "out"};
    return {
        // Command lines.
        {"pack: a repeated option",
         "pack",
         {"--list", "ok.tsv", "--list", "ok.tsv", "--rc-dir", "out"},
         2,
         "--list: given more than once"},
        {"stamp: a repeated option",
         "stamp",
         {"stamp", "signed.exe", "out.exe", "--text", "a", "--text", "b"},
         2,
         "--text: given more than once"},
        {"inspect: a repeated option",
         "inspect",
         {"--check", "--expect-records", "1", "--expect-records", "2", "x"},
         2,
         "given more than once"},
        {"inspect: an unknown option", "inspect", {"--frobnicate", "signed.exe"}, 2, "frobnicate"},
        {"resfix: two images", "resfix", {"signed.exe", "unsigned.exe"}, 2, "unsigned.exe"},
        {"iconmaker: no output", "iconmaker", {}, 2, "output"},
        {"stamp: no command", "stamp", {}, 2, "subcommand"},
        // Inputs that are no file, no PE, or not one the tool can use.
        {"inspect: a directory", "inspect", {"folder"}, 1, "folder: is a directory"},
        {"inspect --check: a directory", "inspect", {"--check", "folder"}, 1, "folder: is a directory"},
        {"inspect: a missing file", "inspect", {"missing.exe"}, 1, "missing.exe: No such file"},
        {"inspect: garbage", "inspect", {"garbage.bin"}, 1, "no DOS header"},
        {"inspect --check: garbage", "inspect", {"--check", "garbage.bin"}, 1, "check failed: garbage.bin"},
        {"inspect: a truncated PE", "inspect", {"truncated.exe"}, 1, "cannot read the image: truncated.exe"},
        {"inspect: 65,535 named entries sharing a long name", "inspect", {"named.exe"}, 1, "more than 1024"},
        {"inspect: a sparse file of 2.3 GB", "inspect", {"sparse-2.3g.bin"}, 1, "file too large"},
        {"resfix: a directory", "resfix", {"folder"}, 1, "is a directory"},
        {"resfix: garbage", "resfix", {"garbage.bin"}, 1, "no DOS header"},
        {"resfix: 65,535 named entries", "resfix", {"named.exe"}, 1, "more than 1024"},
        {"stamp: a directory", "stamp", {"stamp", "folder", "out.exe", "--text", "t"}, 1, "is a directory"},
        {"stamp: a missing file", "stamp", {"stamp", "missing.exe", "out.exe", "--text", "t"}, 1, "No such file"},
        {"stamp: garbage", "stamp", {"stamp", "garbage.bin", "out.exe", "--text", "t"}, 1, "not a PE32 or PE32+ file"},
        {"stamp: a truncated PE", "stamp", {"stamp", "truncated.exe", "out.exe", "--text", "t"}, 1, "not a PE32"},
        {"stamp: unsigned", "stamp", {"stamp", "unsigned.exe", "out.exe", "--text", "t"}, 3, "not signed"},
        {"stamp: a sparse file of 2 GiB, refused unread",
         "stamp",
         {"stamp", "sparse-2g.exe", "out.exe", "--text", "t"},
         1,
         "file too large: 2147483648 bytes"},
        {"stamp read: a directory", "stamp", {"read", "folder"}, 1, "is a directory"},
        {"stamp read: no tag", "stamp", {"read", "signed.exe"}, 4, "no install tag"},
        // Payloads.
        {"pack: a list entry that is a directory",
         "pack",
         {"--list", "directory-entry.tsv", "--rc-dir", "out"},
         1,
         "line 3: folder: is a directory"},
        {"pack: a folder as the list", "pack", {"--list", "folder", "--rc-dir", "out"}, 1, "is a directory"},
        {"pack: a missing list", "pack", {"--list", "missing.tsv", "--rc-dir", "out"}, 1, "No such file"},
        {"pack: a missing file", "pack", {"--list", "missing-file.tsv", "--rc-dir", "out"}, 1, "line 3:"},
        {"pack: a line without a tab", "pack", {"--list", "no-tab.tsv", "--rc-dir", "out"}, 1, "line 3:"},
        {"pack: names alike without regard to case",
         "pack",
         {"--list", "duplicate.tsv", "--rc-dir", "out"},
         1,
         "line 4: \"DUP.txt\" lands on the same file as \"dup.txt\" (line 3)"},
        {"pack: a device name", "pack", badNameList, 1, "line 3: record name \"CON\" refused: ", listWith("CON")},
        {"pack: a device name with an extension in a folder", "pack", badNameList, 1,
         "line 3: record name \"docs\\aux.txt\" refused: ", listWith("docs\\aux.txt")},
        {"pack: a trailing dot", "pack", badNameList, 1,
         "line 3: record name \"trailing.\" refused: ", listWith("trailing.")},
        {"pack: a trailing space", "pack", badNameList, 1,
         "line 3: record name \"trailing \" refused: ", listWith("trailing ")},
        {"pack: wildcards", "pack", badNameList, 1, "line 3: record name \"x*?.txt\" refused: ", listWith("x*?.txt")},
        {"pack: a control character", "pack", badNameList, 1,
         "line 3: record name \"bell\\x07\" refused: ", listWith("bell\x07")},
        {"pack: no setup program",
         "pack",
         {"--list", "no-setup.tsv", "--rc-dir", "out"},
         1,
         ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe"},
        {"pack: no updater program", "pack", {"--list", "no-updater.tsv", "--rc-dir", "out"}, 1, "ZelvorUpdater.exe"},
        {"pack: a sparse file of 2.3 GB, refused unread",
         "pack",
         {"--list", "sparse.tsv", "--rc-dir", "out"},
         1,
         "file too large"},
        {"pack: a signed template",
         "pack",
         {"--list", "ok.tsv", "--template", "signed.exe", "-o", "out.exe"},
         1,
         "cannot use the template: signed.exe: it is signed"},
        {"pack: a folder as the template",
         "pack",
         {"--list", "ok.tsv", "--template", "folder", "-o", "out.exe"},
         1,
         "folder: is a directory"},
        {"pack: garbage as the template",
         "pack",
         {"--list", "ok.tsv", "--template", "garbage.bin", "-o", "out.exe"},
         1,
         "no DOS header"},
        {"pack: a template of 2.3 GB, refused unread",
         "pack",
         {"--list", "ok.tsv", "--template", "sparse-2.3g.bin", "-o", "out.exe"},
         1,
         "file too large"},
        {"pack: a 2 KB template with a FileAlignment of 0x7FFF0000, refused before any padding",
         "pack",
         {"--list", "ok.tsv", "--template", "huge-alignment.exe", "-o", "out.exe"},
         1,
         "FileAlignment 2147418112 is not a power of two",
         [](const fs::path& folder) {
             // A valid resource image with FileAlignment set to 0x7FFF0000 = 2,147,418,112, the
             // number the message must quote.
             Bytes image = BuildPeImage({{Id(10), Id(1001), Id(0), BytesOf("an old record"), 1252}});
             WriteLe32(&image[kFixtureOptionalHeader + kPeOptionalFileAlignment], 0x7FFF0000u);
             WriteAll(folder / "huge-alignment.exe", AsText(image));
         }},
        {"stamp: a certificate table inside a section's data",
         "stamp",
         {"stamp", "in-section.exe", "out.exe", "--text", "t"},
         1,
         "overlaps a section's data",
         [](const fs::path& folder) { WriteAll(folder / "in-section.exe", AsText(TableInSection())); }},
        {"inspect --check: a certificate table inside a section's data",
         "inspect",
         {"--check", "in-section.exe"},
         1,
         "check failed: in-section.exe",
         [](const fs::path& folder) { WriteAll(folder / "in-section.exe", AsText(TableInSection())); },
         [](const fs::path&, const ToolRun& run) {
             // With --check, the detailed finding goes to standard output, while standard error
             // carries the one-line failure checked by the test body.
             EXPECT_NE(run.out.find("certificate table: the certificate table overlaps a section's data"),
                       std::string::npos)
                 << run.out;
         }},
        {"pack: a repeated output",
         "pack",
         {"--list", "ok.tsv", "--template", "signed.exe", "-o", "a.exe", "-o", "b.exe"},
         2,
         "given more than once"},
        {"pack: a template and a resource folder",
         "pack",
         {"--list", "ok.tsv", "--template", "signed.exe", "-o", "a.exe", "--rc-dir", "out"},
         2,
         "excludes"},
        {"pack: the folder form with a pipe in it",
         "pack",
         {"--dir", "files", "--rc-dir", "out"},
         1,
         "not a regular file",
         [](const fs::path& folder) { ::mkfifo((folder / "files/pipe").c_str(), 0600); }},
        // The review's reproducers for the stamper.
        {"stamp: a link planted at the old temporary name",
         "stamp",
         {"stamp", "signed.exe", "out.exe", "--text", "t"},
         0,
         "",
         symlink("victim.txt", "out.exe.stamping"),
         [](const fs::path& folder, const ToolRun&) {
             // The run succeeds, the planted link is still a link, and its target was never
             // created.
             EXPECT_FALSE(fs::exists(folder / "victim.txt")) << "the link was followed";
             EXPECT_TRUE(fs::is_symlink(folder / "out.exe.stamping"));
         }},
        {"stamp: a link planted at the output",
         "stamp",
         {"stamp", "signed.exe", "out.exe", "--text", "t"},
         0,
         "",
         symlink("victim.txt", "out.exe"),
         [](const fs::path& folder, const ToolRun&) {
             // The target was never created, and the output now sits where the link was, as a file
             // of its own.
             EXPECT_FALSE(fs::exists(folder / "victim.txt")) << "the link was followed";
             EXPECT_FALSE(fs::is_symlink(folder / "out.exe")) << "the output replaces the link";
         }},
        {"stamp: --in-place on a link",
         "stamp",
         {"stamp", "link.exe", "--in-place", "--text", "t"},
         0,
         "",
         symlink("signed.exe", "link.exe"),
         [](const fs::path& folder, const ToolRun&) {
             // The named link remains. The file it points to, signed.exe, is the one that gains an
             // install tag.
             EXPECT_TRUE(fs::is_symlink(folder / "link.exe")) << "the link stays a link";
             const std::string stamped = ReadAll(folder / "signed.exe");
             EXPECT_TRUE(LocateInstallTag(reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size()))
                 << "the file behind it is stamped";
         }},
        {"stamp: --in-place on a read-only file",
         "stamp",
         {"stamp", "ro.exe", "--in-place", "--text", "t"},
         1,
         "ro.exe: the file is read-only",
         readOnly("ro.exe"),
         unchanged("ro.exe", signedFile)},
        {"stamp: onto a read-only output",
         "stamp",
         {"stamp", "signed.exe", "ro.exe", "--text", "t"},
         1,
         "ro.exe: the file is read-only",
         readOnly("ro.exe"),
         unchanged("ro.exe", signedFile)},
        {"stamp: into a folder that cannot be written",
         "stamp",
         {"stamp", "signed.exe", "/proc/zelvor-out.exe", "--text", "t"},
         1,
         "/proc/zelvor-out.exe: "},
        {"stamp read: escape sequences in a tag",
         "stamp",
         {"read", "escape.exe"},
         0,
         "outside printable ASCII",
         [](const fs::path& folder) {
             // A signed image whose certificate area is cut short and ends in a hand-written tag
             // record.
             Bytes image = MakeSignedPe32(300);
             // The record starts 312 bytes into the certificate data. The resize drops everything
             // from there, so the record ends the file.
             const std::size_t tag = kFixtureCertificateOffset + 312;
             const std::string text = "\x1b]0;owned\x07\x1b[2J-x";
             image.resize(tag);
             // The record is a four-character marker, a big-endian 16-bit length, then the text.
             PutText(image, tag, "Zact");
             PutBe16(image, tag + 4, static_cast<std::uint32_t>(text.size()));
             PutText(image, tag + 6, text);
             WriteAll(folder / "escape.exe", AsText(image));
         },
         [](const fs::path&, const ToolRun& run) { EXPECT_EQ(run.out, "\\x1b]0;owned\\x07\\x1b[2J-x\n"); }},
    };
}

// gtest finds this overload by argument-dependent lookup and prints a row by its name in failure
// messages, instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Each row runs in a fresh scratch folder built by ToolFolder::SetUp.
class ToolFaults : public ToolFolder, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ToolFaults, RefusesOrSurvivesWithOneLineAndNoOutput) {
    const FaultCase& c = GetParam();
    if (c.prepare) {
        // Prepares before the snapshot, so files a row plants are not counted as output of the
        // tool.
        c.prepare(folder);
    }
    const std::vector<std::string> before = Names();
    const ToolRun run = RunTool(ToolPath(c.tool), c.arguments, folder);
    // Standard error is printed on a mismatch to show why the tool ended as it did.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0) {
        // rfind with position 0 matches only at the start, so standard error must begin with the
        // tool's prefix.
        EXPECT_EQ(run.err.rfind("zelvor-" + std::string(c.tool) + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << run.err;
        // Usage errors add a usage line after the message. Every other refusal must be exactly one
        // line ending in a newline.
        if (c.exitCode == 2) {
            EXPECT_NE(run.err.find("\nusage: zelvor-"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // A refusal must leave the same top-level names: no output file and no leftover temporary.
        EXPECT_EQ(Names(), before) << "nothing written, nothing left behind";
    } else {
        // For successful rows the mention may be empty, and find("") returns 0, so those rows
        // check nothing here. The escape row requires its warning.
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << run.err;
    }
    // No row may let a raw escape byte reach either stream, so tool output cannot drive the
    // terminal.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    if (c.check) {
        c.check(folder, run);
    }
}

// Registers one test per FaultCase. The list is built once, when the suite is instantiated.
INSTANTIATE_TEST_SUITE_P(Tools, ToolFaults, ::testing::ValuesIn(FaultCases()), RowName{});

// Each tool must print usage on standard output, starting with its own name and including an
// exit-code section, with nothing on standard error. --version must start with the tool name and a
// space.
TEST_F(ToolFolder, EveryToolHasHelpAndVersion) {
    for (const char* tool : {"pack", "stamp", "inspect", "resfix", "iconmaker"}) {
        SCOPED_TRACE(tool);
        const ToolRun help = RunTool(ToolPath(tool), {"--help"}, folder);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage: zelvor-" + std::string(tool), 0), 0u) << help.out;
        EXPECT_NE(help.out.find("exit codes:"), std::string::npos);
        EXPECT_EQ(help.err, "");
        const ToolRun version = RunTool(ToolPath(tool), {"--version"}, folder);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out.rfind("zelvor-" + std::string(tool) + " ", 0), 0u) << version.out;
    }
}

// ---- Hostile files: every tool over each, under the sanitizers ---------------------------------------------------

// One way a tool reads a PE file; "FILE" stands for the hostile file.
struct ToolInvocation {
    const char* label;
    const char* tool;
    std::vector<std::string> arguments;
};

// A function-local static built on first use, so the index used by the table test and the order of
// each row's exitCodes always refer to the same list.
const std::vector<ToolInvocation>& Invocations() {
    static const std::vector<ToolInvocation> invocations = {
        {"inspect", "inspect", {"FILE"}},
        {"inspect --check", "inspect", {"--check", "FILE"}},
        {"stamp", "stamp", {"stamp", "FILE", "out.exe", "--text", "t"}},
        {"stamp read", "stamp", {"read", "FILE"}},
        {"resfix", "resfix", {"FILE"}},
        {"pack --template", "pack", {"--list", "ok.tsv", "--template", "FILE", "-o", "out.exe"}},
    };
    return invocations;
}

// What each invocation (in the order above) must end with for one file.
struct HostileRow {
    std::string file;
    // One expected code per entry of Invocations(), in the same order.
    std::vector<int> exitCodes;
};

// Rows are printed by their file's name.
void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.file; }

// By these rows, the lister fails (1) on the resource and header files and lists only the
// alignment and certificate files (0). The stamper reports "unsigned" (3) only for the resource
// and alignment files; the other files stop it earlier with 1.
std::vector<HostileRow> HostileRows() {
    // inspect, inspect --check, stamp, stamp read, resfix, pack --template. The lister describes what it can read
    // (0); the layout check finds no stub in any of them (1); the stamper refuses what it cannot stamp (1), or an
    // unsigned file as such (3); none holds a tag (4).
    return {
        {"resource-cycle-to-the-root", {1, 1, 3, 4, 1, 1}},
        {"resource-root-is-its-own-subdirectory", {1, 1, 3, 4, 1, 1}},
        {"resource-0xffff-entries", {1, 1, 3, 4, 1, 1}},
        {"resource-data-outside-every-section", {1, 1, 3, 4, 1, 1}},
        {"resource-data-size-0xfffffff0", {1, 1, 3, 4, 1, 1}},
        {"resource-subdirectory-past-the-section", {1, 1, 3, 4, 1, 1}},
        {"sections-0xffff", {1, 1, 1, 4, 1, 1}},
        {"optional-header-size-0", {1, 1, 1, 4, 1, 1}},
        {"optional-header-size-0xffff", {1, 1, 1, 4, 1, 1}},
        {"file-alignment-0x7fff0000", {0, 1, 3, 4, 1, 1}},
        {"section-alignment-0x80000000", {0, 1, 3, 4, 1, 1}},
        {"certificate-entry-length-0", {0, 1, 1, 4, 1, 1}},
        {"certificate-entry-length-4", {0, 1, 1, 4, 1, 1}},
        {"certificate-entry-length-odd", {0, 1, 1, 4, 1, 1}},
        {"certificate-two-entries", {0, 1, 1, 4, 1, 1}},
        {"certificate-table-in-the-headers", {0, 1, 1, 4, 1, 1}},
        {"certificate-table-past-the-end", {0, 1, 1, 4, 1, 1}},
        {"certificate-table-size-not-a-multiple-of-8", {0, 1, 1, 4, 1, 1}},
        {"certificate-table-inside-a-section", {0, 1, 1, 4, 1, 1}},
    };
}

class HostileFileTable : public ToolFolder, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileFileTable, EachToolEndsWithItsCodeAndOneLineAndWritesNothing) {
    const HostileRow& row = GetParam();
    // The row's file is looked up by name. The ASSERT ends a row whose file is not among
    // HostileFiles(), which covers the direction HasARowForEveryFile does not.
    const std::vector<HostileFile> files = HostileFiles();
    const auto file =
        std::find_if(files.begin(), files.end(), [&](const HostileFile& f) { return f.name == row.file; });
    ASSERT_NE(file, files.end()) << row.file;
    // Stops a row whose code list has a different length, before indexing exitCodes by the
    // invocation number.
    ASSERT_EQ(row.exitCodes.size(), Invocations().size());
    // Written once for all six invocations. Each run must leave it byte for byte as written.
    WriteAll(folder / "hostile.exe", AsText(file->bytes));
    for (std::size_t i = 0; i < Invocations().size(); ++i) {
        const ToolInvocation& invocation = Invocations()[i];
        SCOPED_TRACE(invocation.label);
        std::vector<std::string> arguments = invocation.arguments;
        // Only whole arguments equal to "FILE" are replaced.
        std::replace(arguments.begin(), arguments.end(), std::string("FILE"), std::string("hostile.exe"));
        // A new snapshot before each invocation, so any file a single tool leaves behind is caught
        // on that tool's row.
        const std::vector<std::string> before = Names();
        const ToolRun run = RunTool(ToolPath(invocation.tool), arguments, folder);
        EXPECT_EQ(run.exitCode, row.exitCodes[i]) << run.err;
        // Sanitizer reports and undefined-behaviour "runtime error" lines go to standard error. A
        // sanitizer abort also leaves exitCode at -1.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        // Only refusals are held to the prefix and to a single line. A successful listing may
        // write what it likes to standard error.
        if (row.exitCodes[i] != 0) {
            EXPECT_EQ(run.err.rfind("zelvor-" + std::string(invocation.tool) + ": ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        }
        EXPECT_EQ(Names(), before) << "nothing written, nothing left behind";
        EXPECT_EQ(ReadAll(folder / "hostile.exe"), AsText(file->bytes)) << "the file was changed";
    }
}

// gtest accepts only letters, digits and underscores in parameter names, so hyphens become
// underscores.
std::string HostileRowName(const ::testing::TestParamInfo<HostileRow>& info) {
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTable, ::testing::ValuesIn(HostileRows()), HostileRowName);

// Every seed file must have a row. A row naming a file that does not exist fails in the table test
// instead.
TEST(HostileFileTable, HasARowForEveryFile) {
    const std::vector<HostileRow> rows = HostileRows();
    for (const HostileFile& file : HostileFiles()) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const HostileRow& row) { return row.file == file.name; }))
            << file.name;
    }
}

} // namespace
