// The machine-readable pages of zelvor-inspect --json and zelvor-stamp read --json, run as the programs on signed
// files whose install tag holds bytes that would break a careless page, read back by a JSON parser.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pe/PeImage.h"
#include "tests/pe/PeFixture.h"
#include "tools/stamp/StampInstallTag.h"

namespace fs = std::filesystem;

namespace {

// exitCode stays -1 when popen fails or the child does not end by exiting (a signal, for one), so
// callers can tell those cases from any real exit code.
struct ShellRun {
    int exitCode = -1;
    std::string out;
};

// Runs a command line (paths of the test's own folder, quoted) and keeps its standard output.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    // popen runs the command through /bin/sh with only its standard output piped back; standard
    // error goes wherever the command line itself redirects it.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t got;
    // The loop reads until fread returns 0, at the pipe's end, so out holds everything the child
    // wrote before it exited.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) {
        run.out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code: WIFEXITED and WEXITSTATUS take the code out of
    // it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Single quotes make the shell pass the text as one literal argument, spaces and $ included.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class JsonPages : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep separate test processes, and the tests of one
        // run, out of each other's folders; remove_all first clears what an earlier process with
        // the same id left.
        folder_ = fs::temp_directory_path() / ("zelvor-json-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const fs::path path = folder_ / name;
        // The ofstream is a temporary, closed at the end of this statement, so the file is
        // complete before any tool reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs `tool` with `arguments`, its page saved; then the fields at `paths`, one "path=value" line each.
    ShellRun Page(const char* tool, const std::string& arguments, const std::vector<std::string>& paths,
                  std::string& fields) {
        // Every Page call writes over the same page.json, so a second call in one test reads only
        // the second run's page.
        const std::string page = folder_ / "page.json";
        // Standard output goes to the page file, so run.out stays empty and only run.exitCode says
        // anything about the tool; its error text is dropped.
        ShellRun run = Shell(std::string(tool) + " " + arguments + " >" + Quoted(page) + " 2>/dev/null");
        // The script gets the page and then each path as arguments; the tests expect one
        // "path=value" line per path, in order, where a path ending in @bytes gives a string's
        // bytes as hex.
        std::string command = "python3 " + Quoted(ZELVOR_JSON_FIELDS) + " " + Quoted(page);
        for (const std::string& path : paths) {
            command += " " + Quoted(path);
        }
        // Folding the script's errors into its output means a page that fails to parse shows up as
        // a readable mismatch in the EXPECT_EQ on fields.
        const ShellRun parsed = Shell(command + " 2>&1");
        fields = parsed.exitCode == 0 ? parsed.out : "the page does not parse: " + parsed.out;
        return run;
    }

    fs::path folder_;
};

// A quote, a backslash, a line break, an escape sequence, ANSI bytes, and what a page in HTML would need escaped.
const std::string kHostileText = std::string("a\"b\\c\n\x1b[2J\xe9\xff</x>");
// kHostileText's 16 bytes as two lowercase hex digits each, in order: 22 is the quote, 5c the
// backslash, 0a the line break and 1b the escape byte.
const char kHostileHex[] = "6122625c630a1b5b324ae9ff3c2f783e";

Bytes SignedWithTag(const std::string& text) {
    Bytes image = MakeSignedPe32(300);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(StampInstallTag(image, text), ZELVOR_OK);
    return image;
}

TEST_F(JsonPages, StampReadGivesTheTagBytesBackEscaped) {
    const std::string file = Write("tagged.exe", SignedWithTag(kHostileText));
    std::string fields;
    const ShellRun run =
        Page(ZELVOR_STAMP_TOOL, "read --json " + Quoted(file),
             {"installTag.text@bytes", "installTag.length", "installTag.printableAscii", "installTag.refusal", "path"},
             fields);
    // The tag is refused for its double quote, yet read still exits 0: the refusal is reported as
    // a field of the page.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(fields,
              std::string("installTag.text@bytes=") + kHostileHex + "\n" +
                  "installTag.length=" + std::to_string(kHostileText.size()) + "\n" +
                  "installTag.printableAscii=false\n"
                  "installTag.refusal=\"a double quote, which would break the quoting of the setup's command line\"\n"
                  "path=\"" +
                  file + "\"\n");
}

TEST_F(JsonPages, StampReadOfAFileWithoutATagSaysNullAndExits4) {
    const std::string file = Write("signed.exe", MakeSignedPe32(300));
    std::string fields;
    // Exit code 4 marks a signed file with no install tag; the page still parses and holds null
    // there.
    const ShellRun run = Page(ZELVOR_STAMP_TOOL, "read --json " + Quoted(file), {"installTag"}, fields);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(fields, "installTag=null\n");
}

TEST_F(JsonPages, StampReadRefusesRawAndJsonTogether) {
    const std::string file = Write("signed.exe", MakeSignedPe32(300));
    // 2 is the usage error's exit code, the same one the tools give for wrong arguments.
    EXPECT_EQ(Shell(std::string(ZELVOR_STAMP_TOOL) + " read --json --raw " + Quoted(file) + " 2>/dev/null").exitCode,
              2);
}

TEST_F(JsonPages, InspectGivesTheCertificateTableTheTagAndTheChecks) {
    const std::string file = Write("tagged.exe", SignedWithTag(kHostileText));
    const std::vector<std::string> paths = {"format",
                                            "machine",
                                            "magic",
                                            "twin",
                                            "imageVersion",
                                            "records.count",
                                            "certificateTable.entries",
                                            "certificateTable.signatures",
                                            "certificateTable.installTagFollows",
                                            "installTag.text@bytes",
                                            "installTag.refusal",
                                            "checks.signed",
                                            "checks.installTagAccepted",
                                            "checks.layout"};
    std::string fields;
    const ShellRun listed = Page(ZELVOR_INSPECT_TOOL, "--json " + Quoted(file), paths, fields);
    EXPECT_EQ(listed.exitCode, 0); // without --check a failed layout check is reported, not a failure
    // 332 is 0x14C, the x86 machine type, and 267 is 0x10B, the PE32 optional header's magic;
    // installTagAccepted and layout are false because the tag holds a double quote.
    EXPECT_EQ(fields,
              std::string("format=\"PE32\"\n"
                          "machine=332\n"
                          "magic=267\n"
                          "twin=false\n"
                          "imageVersion=\"0.0\"\n"
                          "records.count=0\n"
                          "certificateTable.entries=1\n"
                          "certificateTable.signatures=1\n"
                          "certificateTable.installTagFollows=true\n"
                          "installTag.text@bytes=") +
                  kHostileHex +
                  "\n"
                  "installTag.refusal=\"a double quote, which would break the quoting of the setup's command line\"\n"
                  "checks.signed=true\n"
                  "checks.installTagAccepted=false\n"
                  "checks.layout=false\n");

    // With --check the page is still written, and the failed layout check fails the run.
    const ShellRun checked = Page(ZELVOR_INSPECT_TOOL, "--json --check " + Quoted(file), {"checks.layout"}, fields);
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(fields, "checks.layout=false\n");
}

// The data directories as the optional header holds them, in both forms; the security entry of a signed file is where
// its certificate table lies.
TEST_F(JsonPages, InspectGivesTheDataDirectories) {
    // The expected list is built from ParsePeImage's own reading of the same bytes, so the test
    // checks the page against the library for both header forms rather than against fixed numbers.
    for (const bool pe32Plus : {false, true}) {
        const Bytes bytes = MakeSignedPe32(301, pe32Plus);
        PeImage image;
        std::string error;
        ASSERT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
        ASSERT_GT(image.directories.size(), kPeDirectorySecurity);
        ASSERT_NE(image.directories[kPeDirectorySecurity].size, 0u);
        std::string expected = "directories=[";
        for (const PeDataDirectory& directory : image.directories) {
            // A '[' as the last character means no element has been added yet, so only later
            // elements get a leading comma, matching the compact form the script prints.
            expected += (expected.back() == '[' ? "" : ",") + std::string("{\"address\":") +
                        std::to_string(directory.address) + ",\"size\":" + std::to_string(directory.size) + "}";
        }
        expected +=
            "]\ncertificateTable.offset=" + std::to_string(image.directories[kPeDirectorySecurity].address) + "\n";
        const std::string file = Write("signed.exe", bytes);
        std::string fields;
        EXPECT_EQ(
            Page(ZELVOR_INSPECT_TOOL, "--json " + Quoted(file), {"directories", "certificateTable.offset"}, fields)
                .exitCode,
            0);
        EXPECT_EQ(fields, expected) << (pe32Plus ? "PE32+" : "PE32");
    }
}

TEST_F(JsonPages, InspectOfAnUnsignedFileHasNoTableAndNoTag) {
    // The true argument gives a PE32+ file, as the expected format says; with no tag there is
    // nothing to accept or refuse, so installTagAccepted is null rather than false.
    const std::string file = Write("unsigned.exe", MakeUnsignedPe32(true));
    std::string fields;
    const ShellRun run = Page(
        ZELVOR_INSPECT_TOOL, "--json " + Quoted(file),
        {"format", "twin", "certificateTable", "installTag", "checks.signed", "checks.installTagAccepted"}, fields);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(fields, "format=\"PE32+\"\n"
                      "twin=true\n"
                      "certificateTable=null\n"
                      "installTag=null\n"
                      "checks.signed=false\n"
                      "checks.installTagAccepted=null\n");
}

} // namespace
