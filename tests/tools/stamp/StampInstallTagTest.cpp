// Stamping an install tag into minimal signed PE32 and PE32+ files, reading it back with the locator, and the tool's
// exits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tagrule/TagRule.h"
#include "pe/InstallTagLocator.h"
#include "tests/pe/PeFixture.h"
#include "pe/PeChecksum.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

// Short aliases used in all the offset arithmetic below: kC is kFixtureCertificateOffset, where
// the fixture's certificate table starts, and every table, entry and tag position is written as kC
// plus a distance.
constexpr std::size_t kC = kFixtureCertificateOffset;
// kP is kSignedFixturePeOffset; header fields such as the checksum, the certificate directory
// fields and the section count are addressed as kP plus their distance.
constexpr std::size_t kP = kSignedFixturePeOffset;

// Assembles the four bytes at offset, lowest first, as a little-endian value; for example 0x48
// 0x01 0x00 0x00 gives 0x148 = 328. It does no bounds check, so the caller must keep offset + 3
// inside bytes.
std::uint32_t Le32(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Copies the tag's text from the range the locator reported, [textOffset, textOffset +
// textLength), so the comparison is on the exact bytes in the file, not on a NUL-terminated
// string.
std::string TextAt(const Bytes& bytes, const InstallTagLocation& location) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(location.textOffset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(location.textOffset + location.textLength));
}

// The certificate table's offset field, from P, in each form.
std::size_t Field(bool pe32Plus) { return CertificateFieldOf(pe32Plus); }

// What every stamped file must satisfy, whatever it held before.
void ExpectStamped(const Bytes& image, std::size_t derLength, const std::string& text, bool pe32Plus = false) {
    // The stamped image must be readable by the locator itself, so these checks hold it against
    // the reader as well as against the PE layout.
    const std::optional<InstallTagLocation> location = LocateInstallTag(image.data(), image.size());
    ASSERT_TRUE(location.has_value());
    // 12 is the 8-byte entry header plus the 4-byte 0x30 0x82 sequence header that the fixture
    // writes at kC + 8. The sum is rounded up to 8: L = 300 gives 312, which is already aligned; L
    // = 301 gives 313, which becomes 320.
    EXPECT_EQ(location->tagOffset, kC + ((12 + derLength + 7) & ~std::size_t{7}));
    EXPECT_EQ(TextAt(image, *location), text);
    // The size field sits 4 bytes after the offset field in the certificate directory entry, in
    // both forms.
    const std::uint32_t tableSize = Le32(image, kP + Field(pe32Plus) + 4);
    EXPECT_EQ(Le32(image, kP + Field(pe32Plus)), kC);
    // Here kC + tableSize must equal the file's size, so the tag is appended inside the table
    // rather than as overlay behind it.
    EXPECT_EQ(kC + tableSize, image.size()) << "the table ends the file";
    EXPECT_EQ(tableSize % 8, 0u);
    // The first entry's dwLength must grow to cover the tag as well, so both length fields agree
    // after stamping.
    EXPECT_EQ(Le32(image, kC), tableSize) << "dwLength covers the tag";
    // Together with the next check, this pins the table's end to the text's end rounded up to 8.
    // For "abc" at L = 300 the text ends 321 bytes into the table, so the table holds 328 bytes.
    EXPECT_GE(tableSize, location->textOffset + location->textLength - kC);
    EXPECT_LT(tableSize, location->textOffset + location->textLength - kC + 8) << "padding below 8 bytes";
    // The checksum is recomputed with its own field excluded, so a stamp that forgot to update it
    // fails here.
    const std::size_t field = kP + kPeChecksumField;
    EXPECT_EQ(Le32(image, field), ComputePeChecksum(image.data(), image.size(), field));
}

// Both header forms are covered, and the DER lengths give padding of 0 (300 → 312), 7 (301), 6
// (302) and 1 (307). They also cover the smallest entry (4 → 16) and the largest content a
// two-byte DER length holds (0xFFFF → 65552).
TEST(StampInstallTag, WritesTheTagAtTheFirstBoundaryAfterTheSignature) {
    for (const bool pe32Plus : {false, true}) {
        // The u suffixes make this an initializer list of unsigned, which converts to std::size_t
        // for each iteration.
        for (const std::size_t derLength : {300u, 301u, 302u, 307u, 4u, 0xFFFFu}) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+, L = " : "PE32, L = ") + std::to_string(derLength));
            Bytes image = MakeSignedPe32(derLength, pe32Plus);
            const Bytes original = image;
            // The text starts with '-' on purpose; here the stamp layer takes it as plain bytes,
            // while the tool's own text checks appear in the exit cases further down.
            ASSERT_EQ(StampInstallTag(image, "-brand=ZLVR"), ZELVOR_OK);
            ExpectStamped(image, derLength, "-brand=ZLVR", pe32Plus);
            // Nothing but the two length fields and the checksum changes before the tag.
            const std::size_t sizeField = kP + Field(pe32Plus) + 4;
            // Only bytes up to the end of the signature are compared; the old padding and anything
            // after it may change, because the tag starts at the rounded boundary.
            for (std::size_t i = 0; i < kC + 12 + derLength; ++i) {
                // Three 4-byte windows may change: the checksum, the table size in the directory,
                // and dwLength at kC.
                const bool changes = (i >= kP + kPeChecksumField && i < kP + kPeChecksumField + 4) ||
                                     (i >= sizeField && i < sizeField + 4) || (i >= kC && i < kC + 4);
                if (!changes && image[i] != original[i]) {
                    ADD_FAILURE() << "byte " << i << " changed";
                    // The loop stops at the first difference so that one broken image does not
                    // flood the log with a failure per byte.
                    break;
                }
            }
        }
    }
}

TEST(StampInstallTag, WritesTheStandardForm) {
    Bytes image = MakeSignedPe32(300);
    ASSERT_EQ(StampInstallTag(image, "abc"), ZELVOR_OK);
    // The standard form is the magic "Zact", a two-byte big-endian length (0, 3), the text, then
    // zeros up to the next multiple of 8. Here 4 + 2 + 3 = 9 bytes are padded to 16.
    const Bytes expected = {'Z', 'a', 'c', 't', 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0};
    // Offset 312 is kC + 12 + 300, which is already aligned, so the tag follows the signature
    // directly.
    EXPECT_EQ(Bytes(image.begin() + kC + 312, image.end()), expected);
}

TEST(StampInstallTag, WritesAnEmptyTextAsFourZeroBytes) {
    Bytes image = MakeSignedPe32(300);
    ASSERT_EQ(StampInstallTag(image, ""), ZELVOR_OK);
    // The magic plus a zero length makes 6 bytes, padded to 8; the last four bytes are the two
    // length bytes and two padding bytes.
    EXPECT_EQ(Bytes(image.begin() + kC + 312, image.end()), (Bytes{'Z', 'a', 'c', 't', 0, 0, 0, 0}));
    ExpectStamped(image, 300, "");
}

// Stamping a tagged file must drop the old tag rather than append after it, or the locator would
// find the older one first.
TEST(StampInstallTag, ReplacesATagInsteadOfStackingASecond) {
    const Bytes original = MakeSignedPe32(301);
    Bytes once = original;
    ASSERT_EQ(StampInstallTag(once, "x"), ZELVOR_OK);

    // The longest text comes first, so each later stamp must shrink the file and cut off the old
    // tail. The list ends on "x" so the result can be compared with a single stamp of "x".
    const std::string texts[] = {"a much longer text than the one that ends up in the file", "", "yy", "x"};
    Bytes image = original;
    for (const std::string& text : texts) {
        ASSERT_EQ(StampInstallTag(image, text), ZELVOR_OK);
        ExpectStamped(image, 301, text);
    }
    // The whole byte-for-byte comparison also catches a leftover length or padding that
    // ExpectStamped alone would accept.
    EXPECT_EQ(image, once) << "stamping over a tag gives the file that stamping the signed file gives";
}

// The alternate form has a four-byte big-endian length (0, 0, 0, 2) instead of a two-byte one. A
// stamper that only knew the standard form would take this as unexpected data.
TEST(StampInstallTag, ReplacesATagInTheAlternateForm) {
    Bytes image = MakeSignedPe32(300);
    // This is the aligned end of the signature for L = 300, where a tag belongs.
    const std::size_t tag = kC + 312;
    image.resize(tag);
    image.insert(image.end(), {'Z', 'a', 'c', 't', 0, 0, 0, 2, 'o', 'l', 0, 0, 0, 0, 0, 0});
    // In PE32, kP + 156 is the table's size field; it is set to the table's new size so that the
    // only unusual thing about this file is the tag's form.
    PutLe32(image, kP + 156, static_cast<std::uint32_t>(image.size() - kC));
    // The checksum is recomputed so that this image would be accepted on every check except the
    // tag's form.
    PutLe32(image, kP + kPeChecksumField, ComputePeChecksum(image.data(), image.size(), kP + kPeChecksumField));
    ASSERT_EQ(StampInstallTag(image, "new"), ZELVOR_OK);
    ExpectStamped(image, 300, "new");
}

// 65535 is the largest value the two-byte length can hold.
TEST(StampInstallTag, TakesTextsUpTo65535Bytes) {
    Bytes image = MakeSignedPe32(300);
    ASSERT_EQ(StampInstallTag(image, std::string(65535, 't')), ZELVOR_OK);
    ExpectStamped(image, 300, std::string(65535, 't'));

    Bytes refused = MakeSignedPe32(300);
    const Bytes original = refused;
    // One byte more cannot be encoded, so the stamp is refused with its own status, and the image
    // must be left untouched.
    EXPECT_EQ(StampInstallTag(refused, std::string(65536, 't')), ZELVOR_STAMP_TEXT_TOO_LONG);
    EXPECT_EQ(refused, original);
}

// Each refusal is a valid signed fixture spoiled by one change, named for the trace and paired
// with the status the stamp must return.
struct RefusalCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
    ZelvorStatus expected;
};

// In the given form: "+ 156" below stands for the table's size field, P + 172 in PE32+.
std::vector<RefusalCase> RefusalCases(bool pe32Plus = false) {
    // The captured offsets follow the form, so the same case list can run against PE32 and PE32+.
    const std::size_t sizeField = kP + Field(pe32Plus) + 4;
    // The count of data directories is at optional-header offset 92 in PE32 and 108 in PE32+. The
    // optional header starts at kP + 24, after the 4-byte signature and the 20-byte file header.
    const std::size_t countField = kP + 24 + (pe32Plus ? 108 : 92);
    // The order matters to the exit-code test, which takes the first case in this list for each
    // status.
    return {
        {"no DOS magic", [](Bytes& b) { b[0] = 'N'; }, ZELVOR_STAMP_NOT_PE},
        {"no PE signature", [](Bytes& b) { b[kP + 1] = 'F'; }, ZELVOR_STAMP_NOT_PE},
        {"e_lfanew past the end", [](Bytes& b) { PutLe32(b, 0x3C, 0x7FFFFFF0u); }, ZELVOR_STAMP_NOT_PE},
        {"neither PE32 nor PE32+ (ROM magic)", [](Bytes& b) { PutLe16(b, kP + 24, 0x107); }, ZELVOR_STAMP_NOT_PE},
        {"four data directories", [countField](Bytes& b) { PutLe32(b, countField, 4); }, ZELVOR_STAMP_NOT_PE},
        {"optional header one byte short of the security entry",
         [pe32Plus](Bytes& b) { PutLe16(b, kP + 20, pe32Plus ? 151 : 135); }, ZELVOR_STAMP_NOT_PE},
        {"the other form's magic", [pe32Plus](Bytes& b) { PutLe16(b, kP + 24, pe32Plus ? 0x10B : 0x20B); },
         ZELVOR_STAMP_NOT_PE},
        {"a file of 10 bytes", [](Bytes& b) { b.resize(10); }, ZELVOR_STAMP_NOT_PE},
        {"a section table past the end", [](Bytes& b) { PutLe16(b, kP + 6, 1000); }, ZELVOR_STAMP_NOT_PE},
        {"an optional header reaching into the table", [](Bytes& b) { PutLe16(b, kP + 20, kC - kP - 24 + 8); },
         ZELVOR_STAMP_TABLE_IN_HEADERS},
        {"a section table reaching into the table", [](Bytes& b) { PutLe16(b, kP + 6, 4); },
         ZELVOR_STAMP_TABLE_IN_HEADERS},
        {"unsigned", [pe32Plus](Bytes& b) { b = MakeUnsignedPe32(pe32Plus); }, ZELVOR_STAMP_NOT_SIGNED},
        {"a table of size 0", [sizeField](Bytes& b) { PutLe32(b, sizeField, 0); }, ZELVOR_STAMP_NOT_SIGNED},
        {"DER 0x30 0x83", [](Bytes& b) { b[kC + 9] = 0x83; }, ZELVOR_STAMP_NOT_DER_SEQUENCE},
        {"DER 0x31 0x82", [](Bytes& b) { b[kC + 8] = 0x31; }, ZELVOR_STAMP_NOT_DER_SEQUENCE},
        {"a table of 8 bytes",
         [sizeField](Bytes& b) {
             // Only the 8-byte entry header is left, with the file's end and the size field kept
             // consistent, so the missing DER sequence is the only fault.
             b.resize(kC + 8);
             PutLe32(b, sizeField, 8);
         },
         ZELVOR_STAMP_NOT_DER_SEQUENCE},
        {"a section's data reaching into the table",
         [pe32Plus](Bytes& b) {
             // The section table follows an optional header of 224 bytes in PE32 and 240 in PE32+.
             const std::size_t section = kP + 24 + (pe32Plus ? 240 : 224);
             // This declares one section, so the entry written below is read as section data.
             PutLe16(b, kP + 6, 1);
             PutLe32(b, section + 16, 0x10);   // SizeOfRawData
             // The section's raw data runs from kC - 8 to kC + 8, so it covers the start of the
             // table.
             PutLe32(b, section + 20, kC - 8); // PointerToRawData
         },
         ZELVOR_STAMP_TABLE_IN_SECTION},
        {"a table whose size is no multiple of 8",
         [sizeField](Bytes& b) {
             // Four bytes come off the end and the size field follows, leaving a table of 308
             // bytes for L = 300. The status is the alignment one, not the entry-length one, even
             // though dwLength 312 now overruns the table.
             b.resize(b.size() - 4);
             PutLe32(b, sizeField, static_cast<std::uint32_t>(b.size() - kC));
         },
         ZELVOR_STAMP_TABLE_NOT_ALIGNED},
        {"a byte after the table", [](Bytes& b) { b.push_back(0); }, ZELVOR_STAMP_TABLE_NOT_AT_END},
        {"a table past the end", [](Bytes& b) { b.resize(b.size() - 8); }, ZELVOR_STAMP_TABLE_NOT_AT_END},
        {"a table before the end, 8 bytes of overlay", [](Bytes& b) { b.insert(b.end(), 8, 0); },
         ZELVOR_STAMP_TABLE_NOT_AT_END},
        {"dwLength short of the signature", [](Bytes& b) { PutLe32(b, kC, 12 + 299); }, ZELVOR_STAMP_BAD_ENTRY_LENGTH},
        {"dwLength beyond the table", [](Bytes& b) { PutLe32(b, kC, 312 + 8); }, ZELVOR_STAMP_BAD_ENTRY_LENGTH},
        {"a non-zero byte in the padding behind the signature",
         [pe32Plus](Bytes& b) {
             // The fixture is rebuilt with L = 301, which leaves 7 padding bytes (313 to 319), so
             // there is padding to spoil.
             b = MakeSignedPe32(301, pe32Plus);
             // This sets the first padding byte behind the signature.
             b[kC + 12 + 301] = 1;
         },
         ZELVOR_STAMP_UNEXPECTED_DATA},
        {"a second certificate entry",
         [sizeField](Bytes& b) {
             // A complete 16-byte second entry: dwLength 16, revision 0x0200, type 2, then a
             // 4-byte DER sequence. The table stays a multiple of 8, so only the extra entry is at
             // fault.
             b.insert(b.end(), {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x82, 0, 4, 1, 2, 3, 4});
             // The size field is grown with the table so that the table still ends the file.
             PutLe32(b, sizeField, static_cast<std::uint32_t>(b.size() - kC));
         },
         ZELVOR_STAMP_UNEXPECTED_DATA},
        {"a tag whose text runs past the end",
         [sizeField](Bytes& b) {
             // The length says 9 but only two text bytes follow inside the table.
             b.insert(b.end(), {'Z', 'a', 'c', 't', 0, 9, 'a', 'b'});
             PutLe32(b, sizeField, static_cast<std::uint32_t>(b.size() - kC));
         },
         ZELVOR_STAMP_UNEXPECTED_DATA},
        {"data behind a tag",
         [sizeField](Bytes& b) {
             // The length of 1 takes just 'a', so 'b' is a non-zero byte behind the tag.
             b.insert(b.end(), {'Z', 'a', 'c', 't', 0, 1, 'a', 'b'});
             PutLe32(b, sizeField, static_cast<std::uint32_t>(b.size() - kC));
         },
         ZELVOR_STAMP_UNEXPECTED_DATA},
    };
}

// On each refusal the image must be byte-for-byte what the spoiler left, so a stamp may not partly
// write before it fails.
TEST(StampInstallTag, RefusesFilesItCannotTagAndLeavesThemUnchanged) {
    for (const bool pe32Plus : {false, true}) {
        for (const RefusalCase& c : RefusalCases(pe32Plus)) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+: " : "PE32: ") + c.name);
            Bytes image = MakeSignedPe32(300, pe32Plus);
            c.spoil(image);
            const Bytes spoiled = image;
            EXPECT_EQ(StampInstallTag(image, "text"), c.expected);
            // The comparison is against the spoiled copy, not the fixture, because spoiling
            // changed the input.
            EXPECT_EQ(image, spoiled);
        }
    }
}

// For L = 300, dwLength and the table size both become 328. ExpectStamped still expects the tag at
// kC + 312, so the zeros inside the entry are replaced by the tag rather than kept in front of it.
TEST(StampInstallTag, AcceptsPaddingInsideTheSignaturesEntry) {
    // A signer that pads the entry itself (dwLength beyond the signature, zeros up to the table's end).
    Bytes image = MakeSignedPe32(300);
    image.insert(image.end(), 16, 0);
    PutLe32(image, kC, static_cast<std::uint32_t>(image.size() - kC));
    PutLe32(image, kP + 156, static_cast<std::uint32_t>(image.size() - kC));
    PutLe32(image, kP + kPeChecksumField, ComputePeChecksum(image.data(), image.size(), kP + kPeChecksumField));
    ASSERT_EQ(StampInstallTag(image, "ok"), ZELVOR_OK);
    ExpectStamped(image, 300, "ok");
}

// ---- The tool itself ---------------------------------------------------------------------------------------------

class StampToolTest : public ::testing::Test {
  protected:
    // Each test gets its own directory, named by the test and the process id, so tests running in
    // parallel do not share files.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = std::filesystem::temp_directory_path() /
                    ("zelvor-stamp-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Removing the directory first clears anything left by an earlier run that stopped before
        // TearDown.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Writes the bytes in binary mode and returns the path as a string for the command line.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Bytes Read(const std::string& path) {
        Bytes bytes;
        // A failed read is recorded as a non-fatal failure and the test goes on with whatever
        // bytes came back.
        EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
        return bytes;
    }

    // Runs the tool with the arguments (single-quoted for the shell); returns its exit code, stdout in `output`.
    int Run(const std::vector<std::string>& arguments) {
        // Every argument is wrapped in single quotes, so spaces, backslashes and '&' in texts
        // reach the tool unchanged; this relies on no argument holding a single quote.
        std::string command = ZELVOR_STAMP_TOOL;
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        // Stderr goes to a file in the test directory, while the pipe carries only stdout, so the
        // two can be checked apart.
        command += " 2>" + (directory / "stderr").string();
        // The output is cleared first, so a failed popen leaves it empty rather than holding the
        // previous run's output.
        output.clear();
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        char buffer[4096];
        std::size_t got = 0;
        // Stdout is read to the end before pclose, so the tool never blocks on a full pipe.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        // pclose returns a wait status, not an exit code; the macros below decode it.
        const int status = ::pclose(pipe);
        std::ifstream errors(directory / "stderr");
        error.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
        // A tool killed by a signal gives -1, which matches no expected exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path directory;
    std::string output;
    std::string error;
};

TEST_F(StampToolTest, StampsIntoOutAndLeavesInAlone) {
    const std::string in = Write("in.exe", MakeSignedPe32(301));
    const std::string out = (directory / "out.exe").string();
    // The text holds a space, which the quoting in Run keeps as one argument.
    ASSERT_EQ(Run({"stamp", in, out, "--text", "brand=ZLVR lang=fr"}), 0) << error;
    EXPECT_EQ(Read(in), MakeSignedPe32(301));
    ExpectStamped(Read(out), 301, "brand=ZLVR lang=fr");

    EXPECT_EQ(Run({"read", out}), 0);
    EXPECT_EQ(output, "brand=ZLVR lang=fr\n");
    // Exit code 4 is kept for a file that simply has no tag, apart from code 1 for other failures;
    // stdout stays empty and the reason goes to stderr.
    EXPECT_EQ(Run({"read", in}), 4);
    EXPECT_EQ(output, "");
    EXPECT_NE(error.find("no install tag"), std::string::npos) << error;
}

TEST_F(StampToolTest, StampsInPlaceAndReplacesTheTag) {
    const std::string in = Write("in.exe", MakeSignedPe32(300));
    ASSERT_EQ(Run({"stamp", in, "--in-place", "--text", "first text, longer"}), 0) << error;
    // Options placed before and after the positional argument must both be accepted.
    ASSERT_EQ(Run({"stamp", "--text", "second", in, "--in-place"}), 0) << error;
    ExpectStamped(Read(in), 300, "second");
    EXPECT_EQ(Run({"read", in}), 0);
    EXPECT_EQ(output, "second\n");
}

TEST_F(StampToolTest, TakesTheTextFromAFileInUtf8AndStampsItInTheCodePage) {
    const std::string in = Write("in.exe", MakeSignedPe32(300));
    // The file holds UTF-8: ä is C3 A4 and the no-break space is C2 A0.
    const std::string utf8 = "brand=caf\xc3\xa4 line\\two&x=%41\xc2\xa0";
    // In code page 1252 these become the single bytes E4 and A0, while the backslash and "%41"
    // pass through as they are.
    const std::string text = "brand=caf\xe4 line\\two&x=%41\xa0"; // in code page 1252
    const std::string textFile = Write("text.txt", Bytes(utf8.begin(), utf8.end()));
    ASSERT_EQ(Run({"stamp", in, "--in-place", "--text-file", textFile, "--code-page", "1252"}), 0) << error;
    ExpectStamped(Read(in), 300, text);
}

struct ExitCase {
    const char* name;
    std::function<Bytes()> input;
    std::vector<std::string> extra; // after "stamp IN OUT"
    int exitCode;
};

TEST_F(StampToolTest, RefusesWithTheExitCodeAndOneLine) {
    // For a status, this gives a generator that applies the first PE32 refusal case with that
    // status; if no case has the status it gives empty bytes.
    const auto spoiled = [](ZelvorStatus status) {
        return [status] {
            for (const RefusalCase& c : RefusalCases()) {
                if (c.expected == status) {
                    Bytes b = MakeSignedPe32(300);
                    c.spoil(b);
                    return b;
                }
            }
            return Bytes();
        };
    };
    // Exit 1 is a refused file or text, 3 is an unsigned file, and 2 is a command-line error,
    // including a code page that is zero or not a number. Code page 1 parses but is unknown, so it
    // gets 1, and a missing text file gets 1 as well.
    const ExitCase cases[] = {
        {"not PE32", spoiled(ZELVOR_STAMP_NOT_PE), {"--text", "t"}, 1},
        {"unsigned", spoiled(ZELVOR_STAMP_NOT_SIGNED), {"--text", "t"}, 3},
        {"DER 0x30 0x83", spoiled(ZELVOR_STAMP_NOT_DER_SEQUENCE), {"--text", "t"}, 1},
        {"table not at the end", spoiled(ZELVOR_STAMP_TABLE_NOT_AT_END), {"--text", "t"}, 1},
        {"text over 65535 bytes", [] { return MakeSignedPe32(300); }, {"--text", std::string(65536, 'x')}, 1},
        {"a second entry", spoiled(ZELVOR_STAMP_UNEXPECTED_DATA), {"--text", "t"}, 1},
        {"dwLength short", spoiled(ZELVOR_STAMP_BAD_ENTRY_LENGTH), {"--text", "t"}, 1},
        {"headers in the table", spoiled(ZELVOR_STAMP_TABLE_IN_HEADERS), {"--text", "t"}, 1},
        {"a table in a section's data", spoiled(ZELVOR_STAMP_TABLE_IN_SECTION), {"--text", "t"}, 1},
        {"a table of 308 bytes", spoiled(ZELVOR_STAMP_TABLE_NOT_ALIGNED), {"--text", "t"}, 1},
        {"a tag that adds a switch", [] { return MakeSignedPe32(300); }, {"--text", "brand=ZLVR -t C:\\x"}, 1},
        {"a trailing backslash", [] { return MakeSignedPe32(300); }, {"--text", "brand=X\\"}, 1},
        {"a text that is not UTF-8", [] { return MakeSignedPe32(300); }, {"--text", "caf\xe9"}, 1},
        {"a text too long for the updater's line",
         [] { return MakeSignedPe32(300); },
         {"--text", std::string(kTagTextLimit + 1, 'y')},
         1},
        {"a character the code page lacks",
         [] { return MakeSignedPe32(300); },
         {"--text", "caf\xc3\xa9", "--code-page", "932"},
         1},
        {"a code page unknown here", [] { return MakeSignedPe32(300); }, {"--text", "a", "--code-page", "1"}, 1},
        {"code page 0", [] { return MakeSignedPe32(300); }, {"--text", "a", "--code-page", "0"}, 2},
        {"a code page that is no number", [] { return MakeSignedPe32(300); }, {"--text", "a", "--code-page", "x"}, 2},
        {"no text", [] { return MakeSignedPe32(300); }, {}, 2},
        {"two texts", [] { return MakeSignedPe32(300); }, {"--text", "a", "--text-file", "b"}, 2},
        {"an unknown option", [] { return MakeSignedPe32(300); }, {"--text", "a", "--force"}, 2},
        {"a missing text file", [] { return MakeSignedPe32(300); }, {"--text-file", "/nonexistent/t"}, 1},
        {"a repeated text", [] { return MakeSignedPe32(300); }, {"--text", "a", "--text", "b"}, 2},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.input();
        const std::string in = Write("in.exe", input);
        const std::string out = (directory / "out.exe").string();
        // The output path is removed before each run, so the existence check below sees only what
        // this run made.
        std::filesystem::remove(out);
        std::vector<std::string> arguments = {"stamp", in, out};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(Run(arguments), c.exitCode);
        // rfind with position 0 only matches at the start, so this checks that stderr begins with
        // the tool's prefix.
        EXPECT_EQ(error.rfind("zelvor-stamp: ", 0), 0u) << error;
        // Usage errors may print more than one line, so the one-line rule is only checked for the
        // other exits.
        if (c.exitCode != 2) {
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line: " << error;
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        // Every refusal must leave IN as written.
        EXPECT_EQ(Read(in), input);
    }
}

TEST_F(StampToolTest, ACharacterAboveTheTildeNeedsACodePageThatHoldsIt) {
    const std::string in = Write("in.exe", MakeSignedPe32(300));
    const std::string out = (directory / "out.exe").string();
    // The soft hyphen, which code pages 932, 936 and 950 would turn into '-'.
    EXPECT_EQ(Run({"stamp", in, out, "--text", "{ESC}brand=X%20%ADevil"}), 1);
    // The message must name the code point and its position in the text and point at --code-page
    // as the way out.
    EXPECT_NE(error.find("U+00AD at character 8"), std::string::npos) << error;
    EXPECT_NE(error.find("--code-page"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out));

    // With code page 1252 the same text is accepted and stamped as given.
    ASSERT_EQ(Run({"stamp", in, out, "--text", "{ESC}brand=X%20%ADevil", "--code-page", "1252"}), 0) << error;
    ExpectStamped(Read(out), 300, "{ESC}brand=X%20%ADevil");

    // A raw character is stamped as the code page's bytes.
    ASSERT_EQ(Run({"stamp", in, out, "--text", "caf\xc3\xa9", "--code-page", "1252"}), 0) << error;
    // é (C3 A9 in UTF-8) is stamped as the single byte E9 of code page 1252.
    ExpectStamped(Read(out), 300, "caf\xe9");

    // The earlier successful stamps left OUT behind; removing it lets the next check prove that a
    // refusal writes nothing.
    std::filesystem::remove(out);
    EXPECT_EQ(Run({"stamp", in, out, "--text", "{ESC}brand=X%20%ADevil", "--code-page", "932"}), 1);
    EXPECT_NE(error.find("U+00AD"), std::string::npos) << error;
    // When a code page is given but lacks the character, the message names that code page.
    EXPECT_NE(error.find("code page 932"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(StampToolTest, NamesTheCauseOfARefusedTable) {
    const struct {
        ZelvorStatus status;
        const char* cause;
    } cases[] = {
        {ZELVOR_STAMP_TABLE_NOT_ALIGNED, "not a multiple of 8"},
        {ZELVOR_STAMP_TABLE_IN_SECTION, "overlaps a section's data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        for (const RefusalCase& refusal : RefusalCases()) {
            // The refused input comes from the refusal case list, so this test follows any change
            // made there.
            if (refusal.expected == c.status) {
                Bytes input = MakeSignedPe32(300);
                refusal.spoil(input);
                const std::string in = Write("in.exe", input);
                EXPECT_EQ(Run({"stamp", in, (directory / "out.exe").string(), "--text", "t"}), 1);
                EXPECT_NE(error.find(c.cause), std::string::npos) << error;
                // The message must give the real cause, not a generic early-end report.
                EXPECT_EQ(error.find("ended early"), std::string::npos) << error;
            }
        }
    }
}

TEST_F(StampToolTest, RefusesCommandLinesAndFilesItCannotUse) {
    const Bytes signedFile = MakeSignedPe32(300);
    const std::string in = Write("in.exe", signedFile);
    EXPECT_EQ(Run({}), 2);
    // An unknown command and a read without a path are usage errors (2); files that cannot be
    // opened or are directories give 1.
    EXPECT_EQ(Run({"unstamp", in}), 2);
    EXPECT_EQ(Run({"read"}), 2);
    EXPECT_EQ(Run({"read", (directory / "missing.exe").string()}), 1);
    EXPECT_EQ(Run({"read", directory.string()}), 1) << "a directory";
    EXPECT_EQ(Run({"stamp", directory.string(), (directory / "o.exe").string(), "--text", "t"}), 1) << "a directory";
    EXPECT_EQ(Run({"stamp", in, "--text", "t"}), 2) << "no OUT without --in-place";
    // OUT and IN must be told apart as files, not as strings: the path through "." names IN and is
    // still refused.
    EXPECT_EQ(Run({"stamp", in, in, "--text", "t"}), 2) << "OUT is IN";
    EXPECT_EQ(Run({"stamp", in, (directory / "." / "in.exe").string(), "--text", "t"}), 2) << "OUT is IN";
    // Giving OUT together with --in-place is contradictory and is refused as usage.
    EXPECT_EQ(Run({"stamp", in, (directory / "o.exe").string(), "--in-place", "--text", "t"}), 2);
    EXPECT_EQ(Run({"stamp", (directory / "missing.exe").string(), (directory / "o.exe").string(), "--text", "t"}), 1);
    // An OUT whose directory does not exist fails when writing, so it gets 1, not 2.
    EXPECT_EQ(Run({"stamp", in, (directory / "no-such-dir" / "o.exe").string(), "--text", "t"}), 1);
    EXPECT_EQ(Read(in), signedFile);
    // None of these runs may create o.exe, whether they failed as usage or as I/O.
    EXPECT_FALSE(std::filesystem::exists(directory / "o.exe"));
}

} // namespace
