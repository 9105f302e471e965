// Every signed small program stamped by the real zelvor-stamp, to a new file and in place, untagged and already
// tagged, against a full rewrite written here from the tag's definition, a full recomputation of the checksum,
// osslsigncode verify and the tool's own reader. sign_small_programs.sh signs the programs (a ctest fixture) into the
// directory named by ZELVOR_SIGNED_PROGRAMS; without it (no osslsigncode, no mingw-w64 compiler) the rows skip.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pe/PeChecksum.h"
#include "tests/support/RowName.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The signed programs: each form signed with the descriptions A to ABCDEFGH. "large" is a PE32+ program with 192 KiB
// of data, large enough that stamping copies whole blocks and writes the changed header fields over them.
const char* const kForms[] = {"pe32", "pe32plus", "large"};
const char* const kDescriptions[] = {"A", "AB", "ABC", "ABCD", "ABCDE", "ABCDEF", "ABCDEFG", "ABCDEFGH"};

fs::path SignedDirectory() {
    const char* directory = std::getenv("ZELVOR_SIGNED_PROGRAMS");
    return directory != nullptr ? fs::path(directory) : fs::path();
}

// Skips the test when the fixture step signed nothing (it says why in its own output).
#define SKIP_WITHOUT(path)                                                                                             \
    do {                                                                                                               \
        if (!fs::exists(path)) {                                                                                       \
            GTEST_SKIP() << (path) << " was not made: see the stamp_sign_small_programs test's output";                \
        }                                                                                                              \
    } while (false)

// Whether the fixture step signed programs of this form: without an x86-64 compiler it signs only PE32 ones.
bool HasForm(const std::string& form) { return fs::exists(SignedDirectory() / (form + "-A.exe")); }

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutBe16(Bytes& bytes, std::size_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Where a signed file keeps what stamping changes, read from its headers.
struct Layout {
    std::size_t checksumField = 0;  // the optional header's CheckSum
    std::size_t directoryField = 0; // the security directory: the table's offset, then its size
    std::size_t table = 0;          // C
    std::size_t signatureEnd = 0;   // from C: 12 + L, the end of the first entry's DER signature
};

void FindLayout(const Bytes& file, Layout& layout) {
    ASSERT_GE(file.size(), 64u);
    ASSERT_EQ(file[0], 'M');
    ASSERT_EQ(file[1], 'Z');
    const std::size_t pe = Le32(file, 0x3C);
    ASSERT_EQ(Le32(file, pe), 0x00004550u) << "no PE signature";
    const std::uint32_t magic = file.at(pe + 24) | file.at(pe + 25) << 8;
    ASSERT_TRUE(magic == 0x10B || magic == 0x20B) << std::hex << magic;
    // The data directories follow 96 bytes of a PE32 optional header, 112 of a PE32+ one; the security one is 4th.
    layout.checksumField = pe + 24 + 64;
    layout.directoryField = pe + 24 + (magic == 0x20B ? 112 : 96) + 4 * 8;
    layout.table = Le32(file, layout.directoryField);
    ASSERT_NE(layout.table, 0u) << "not signed";
    ASSERT_EQ(layout.table + Le32(file, layout.directoryField + 4), file.size()) << "the table does not end the file";
    ASSERT_EQ(file.at(layout.table + 8), 0x30);
    ASSERT_EQ(file.at(layout.table + 9), 0x82);
    layout.signatureEnd = 12 + (file.at(layout.table + 10) << 8 | file.at(layout.table + 11));
}

enum class TagForm { kLength, kAlternateLength };

// The stamped file by definition, from the whole file: whatever follows the first entry's DER signature is cut;
// at the first 8-byte boundary after it come "Zact", the text's 16-bit big-endian length (or, in the alternate form,
// two zero bytes and then the length) and the text; zeros pad the table to a multiple of 8; the entry's dwLength and
// the directory's size become the table's size, and the checksum is computed anew over the whole file.
void Rewrite(const Bytes& file, const std::string& text, TagForm form, Bytes& stamped) {
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(FindLayout(file, layout));
    stamped.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(layout.table + layout.signatureEnd));
    while ((stamped.size() - layout.table) % 8 != 0) {
        stamped.push_back(0);
    }
    stamped.insert(stamped.end(), {'Z', 'a', 'c', 't'});
    if (form == TagForm::kAlternateLength) {
        PutBe16(stamped, 0);
    }
    PutBe16(stamped, text.size());
    stamped.insert(stamped.end(), text.begin(), text.end());
    while ((stamped.size() - layout.table) % 8 != 0) {
        stamped.push_back(0);
    }
    const auto tableSize = static_cast<std::uint32_t>(stamped.size() - layout.table);
    PutLe32(stamped, layout.table, tableSize);
    PutLe32(stamped, layout.directoryField + 4, tableSize);
    PutLe32(stamped, layout.checksumField, ComputePeChecksum(stamped.data(), stamped.size(), layout.checksumField));
}

struct ProgramRun {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program with these arguments (no shell between), its output collected.
ProgramRun RunProgram(const std::vector<std::string>& arguments) {
    ProgramRun run;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run " << arguments[0];
        return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProgramRun Stamp(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELVOR_STAMP_TOOL);
    return RunProgram(arguments);
}

// The tag's text as `zelvor-stamp read --raw` prints it (followed by a newline).
void ExpectReadsBack(const fs::path& file, const std::string& text) {
    const ProgramRun read = Stamp({"read", "--raw", file.string()});
    EXPECT_EQ(read.exitCode, 0) << file << ": " << read.output;
    EXPECT_TRUE(read.output == text + "\n") << file << " reads back " << read.output.size() << " bytes, expected "
                                            << text.size() << " + 1: '" << read.output.substr(0, 80) << "'";
}

// osslsigncode accepts the signature and finds the PE checksum right.
void ExpectVerifies(const fs::path& file) {
    const ProgramRun verify = RunProgram(
        {"osslsigncode", "verify", "-CAfile", (SignedDirectory() / "cert.pem").string(), "-in", file.string()});
    EXPECT_EQ(verify.exitCode, 0) << file << ": " << verify.output;
    std::string lower = verify.output;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(lower.find("invalid pe checksum"), std::string::npos) << file << ": " << verify.output;
}

void ExpectSameBytes(const Bytes& actual, const Bytes& expected, const char* what) {
    EXPECT_EQ(actual.size(), expected.size()) << what;
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    if (actual.size() == expected.size()) {
        EXPECT_EQ(at, actual.size()) << what << ": first difference at offset " << at;
    }
}

std::vector<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// The longest text the tool stamps: 1786 characters once decoded (the updater's command line must hold them), each
// written as an escape.
std::string LongestEscapedText() {
    std::string text = "{ESC}";
    for (int i = 0; i < 1786; ++i) {
        text += "%71";
    }
    return text;
}

// What the file holds before stamping, and the text stamped over it: together they stamp a larger, a smaller and an
// empty text over a tag, and replace each tag form the tool reads. The longest text comes from a file (--text-file).
struct Before {
    const char* name;
    bool tagged;
    TagForm form;
    std::string oldText;
    std::string newText;
    bool textFromFile;
};

const Before kBefore[] = {
    {"untagged", false, TagForm::kLength, "", "brand=ZLVR lang=de", false},
    {"short tag", true, TagForm::kLength, "brand=OLD", LongestEscapedText(), true},
    {"long tag", true, TagForm::kLength, std::string(3001, 'q'), "x", false},
    {"alternate-length tag", true, TagForm::kAlternateLength, "lang=fr", "", false},
};

struct Row {
    std::string name;
    std::string program; // the signed program's name, without ".exe"
    const Before* before;
    bool inPlace;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const char* form : kForms) {
        for (const char* description : kDescriptions) {
            const std::string program = std::string(form) + "-" + description;
            for (const Before& before : kBefore) {
                for (const bool inPlace : {false, true}) {
                    rows.push_back({program + " " + before.name + (inPlace ? " in place" : " to a new file"), program,
                                    &before, inPlace});
                }
            }
        }
    }
    return rows;
}

class StampTable : public testing::TestWithParam<Row> {};

TEST_P(StampTable, StampsAsAFullRewriteWouldAndTheSignatureHolds) {
    const Row& row = GetParam();
    const Before& before = *row.before;
    const fs::path source = SignedDirectory() / (row.program + ".exe");
    SKIP_WITHOUT(source);

    const TempFolder folder("zelvor-stamp-table");
    const fs::path& directory = folder.Path();
    const fs::path input = directory / "in.exe";
    const Bytes signedFile = ReadBytes(source);
    Bytes original = signedFile;
    if (before.tagged) {
        ASSERT_NO_FATAL_FAILURE(Rewrite(signedFile, before.oldText, before.form, original));
    }
    ASSERT_NO_FATAL_FAILURE(WriteFile(input, original));
    if (before.tagged) {
        ExpectReadsBack(input, before.oldText);
    } else {
        const ProgramRun read = Stamp({"read", input.string()});
        EXPECT_EQ(read.exitCode, 4) << "a freshly signed file has a tag: " << read.output;
    }

    Bytes expected;
    ASSERT_NO_FATAL_FAILURE(Rewrite(original, before.newText, TagForm::kLength, expected));
    const fs::path output = row.inPlace ? input : directory / "out.exe";
    std::vector<std::string> arguments = {"stamp", input.string()};
    arguments.push_back(row.inPlace ? "--in-place" : output.string());
    const TempFolder textFolder("zelvor-stamp-table-text");
    if (before.textFromFile) {
        arguments.insert(arguments.end(), {"--text-file", textFolder.Write("text.txt", before.newText)});
    } else {
        arguments.insert(arguments.end(), {"--text", before.newText});
    }
    const ProgramRun stamp = Stamp(arguments);
    ASSERT_EQ(stamp.exitCode, 0) << stamp.output;

    const Bytes stamped = ReadBytes(output);
    ExpectSameBytes(stamped, expected, "the stamped file against the full rewrite");
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(FindLayout(stamped, layout));
    EXPECT_EQ(Le32(stamped, layout.checksumField),
              ComputePeChecksum(stamped.data(), stamped.size(), layout.checksumField));
    ExpectVerifies(output);
    ExpectReadsBack(output, before.newText);
    if (row.inPlace) {
        EXPECT_EQ(Entries(directory), std::vector<std::string>({"in.exe"}));
    } else {
        ExpectSameBytes(ReadBytes(input), original, "the input after stamping to a new file");
        EXPECT_EQ(Entries(directory), std::vector<std::string>({"in.exe", "out.exe"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Signed, StampTable, testing::ValuesIn(Rows()), RowName());

// The fixtures' signatures end at every offset modulo 8, so that the rows above put the tag behind each amount of
// padding, in both forms.
TEST(StampTableFixtures, SignaturesEndAtEveryOffsetModuloEight) {
    SKIP_WITHOUT(SignedDirectory() / "pe32-A.exe");
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        if (!HasForm(form)) {
            continue;
        }
        std::set<std::size_t> ends;
        for (const char* description : kDescriptions) {
            Layout layout;
            ASSERT_NO_FATAL_FAILURE(
                FindLayout(ReadBytes(SignedDirectory() / (std::string(form) + "-" + description + ".exe")), layout));
            ends.insert(layout.signatureEnd % 8);
        }
        EXPECT_EQ(ends.size(), 8u);
    }
}

// A program that is not signed is refused with the tool's "not signed" exit, and nothing is written.
TEST(StampTableFixtures, AnUnsignedProgramIsRefusedAsNotSigned) {
    SKIP_WITHOUT(SignedDirectory() / "pe32-A.exe");
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        const fs::path program = SignedDirectory() / (std::string(form) + ".exe");
        if (!HasForm(form)) {
            continue;
        }
        const TempFolder folder("zelvor-stamp-unsigned");
        const fs::path output = folder.Path() / "out.exe";
        const ProgramRun stamp = Stamp({"stamp", program.string(), output.string(), "--text", "x"});
        EXPECT_EQ(stamp.exitCode, 3) << stamp.output;
        EXPECT_FALSE(fs::exists(output));
    }
}

} // namespace
