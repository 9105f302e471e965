// Reading the install tag through the simulated platform: results, conversion, the mapping's handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "pe/ImageIdentity.h"
#include "handoff/InstallTag.h"
#include "tests/pe/PeFixture.h"
#include "tests/sim/SimPlatform.h"

namespace {

// The one path every test registers with the simulated platform and hands to ReadInstallTag or
// MappedFile::Open; it matters only as the key the file's contents are stored under.
const std::u16string kPath = u"C:\\Users\\zoe\\Downloads\\ZelvorInstaller.exe";

// AddFile takes a file's contents as a std::string, so fixtures built as Bytes are copied into one
// byte for byte.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives the file the headers of the simulated running image (time stamp, image size, checksum).
Bytes OfTheRunningImage(Bytes bytes, std::size_t peOffset = TagLayout{}.peOffset) {
    // Offsets count from the PE signature: its 4 bytes plus Machine and NumberOfSections put
    // TimeDateStamp at 8, and the 20-byte file header plus 56 and 64 bytes into the optional
    // header put SizeOfImage at 80 and CheckSum at 88.
    PutLe32(bytes, peOffset + 8, SimPlatform::kImageTimeDateStamp);
    PutLe32(bytes, peOffset + 80, SimPlatform::kImageSizeOfImage);
    PutLe32(bytes, peOffset + 88, SimPlatform::kImageCheckSum);
    return bytes;
}

std::string TaggedFile(const std::string& text, bool alternateForm = false) {
    // A default layout with only the text and its form changed, then stamped with the running
    // image's identity; without that stamp ReadInstallTag ignores the tag, as the identity test
    // below shows.
    TagLayout layout;
    layout.text = text;
    layout.alternateForm = alternateForm;
    return AsString(OfTheRunningImage(BuildTaggedFile(layout)));
}

// The calls of one ReadInstallTag that touch the file, in order.
std::vector<std::string> FileCalls(const SimPlatform& platform) {
    // Only the order of file calls is compared, so conversions and error queries are dropped,
    // since their number depends on the text.
    std::vector<std::string> calls;
    for (const std::string& call : platform.calls) {
        if (call != "MultiByteToWideChar" && call != "GetLastError") {
            calls.push_back(call);
        }
    }
    return calls;
}

struct ConversionCase {
    const char* name;
    std::string file;
    std::u16string expected;
    int conversions; // MultiByteToWideChar calls: the length, then the text unless it is empty
};

TEST(ReadInstallTag, ConvertsTheTextIntoTheExtraArguments) {
    // An empty text needs only the length query, so it takes one conversion; a zero byte ends the
    // text, so nothing after it reaches the result.
    const ConversionCase cases[] = {
        {"standard form", TaggedFile("-lang=de"), u"-lang=de", 2},
        {"alternate form", TaggedFile("abc", true), u"abc", 2},
        {"one character", TaggedFile("a"), u"a", 2},
        {"both lengths 0: empty", TaggedFile("", true), u"", 1},
        {"a zero byte ends the text", TaggedFile(std::string("ab\0cd", 5)), u"ab", 2},
        {"a text that begins with a zero byte is empty", TaggedFile(std::string("\0cd", 3)), u"", 1},
        {"8-bit text in the thread's ANSI code page", TaggedFile("\xe4\x80\x9f"), u"\u00e4\u20ac\u0178", 2},
        {"escaped text is left for the decoder", TaggedFile("{ESC}a%20b"), u"{ESC}a%20b", 2},
        {"a text of 65535 bytes", TaggedFile(std::string(65535, 'q')), std::u16string(65535, u'q'), 2},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        platform.AddFile(kPath, c.file);
        // Starting from a non-empty value shows that each case overwrites it, even with an empty
        // text.
        std::u16string extraArguments = u"replaced";
        EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
        EXPECT_EQ(extraArguments, c.expected);
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "MultiByteToWideChar"), c.conversions);
        // The file, its mapping and the view are all released after a successful read too.
        EXPECT_EQ(platform.OpenHandles(), 0);
    }
}

struct NoTagCase {
    const char* name;
    std::string file;
};

TEST(ReadInstallTag, LeavesTheExtraArgumentsWhenThereIsNoTag) {
    // The magic is compared with its letter case, so this spelling is no tag.
    TagLayout wrongMagic;
    wrongMagic.magic = "zACT";
    TagLayout pastTheEnd;
    // One byte short of where the text would end, so the text runs past the end of the file.
    pastTheEnd.fileSize = TextEndOf(pastTheEnd) - 1;
    // The default tagged layout with the dword 152 bytes past the PE signature set to zero gives
    // the case named unsigned.
    Bytes unsigned_ = OfTheRunningImage(BuildTaggedFile(TagLayout{}));
    PutLe32(unsigned_, TagLayout{}.peOffset + 152, 0);
    // The text file is over 64 bytes, so the reader gets as far as the headers; a single byte is
    // too short for them.
    const NoTagCase cases[] = {
        {"unsigned", AsString(unsigned_)},
        {"a text file", "just some text that is longer than sixty-four bytes, so that the headers are read"},
        {"a magic in other letter case", AsString(OfTheRunningImage(BuildTaggedFile(wrongMagic)))},
        {"a text past the end of the file", AsString(OfTheRunningImage(BuildTaggedFile(pastTheEnd)))},
        {"one byte", "M"},
    };
    for (const NoTagCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        platform.AddFile(kPath, c.file);
        std::u16string extraArguments = u"unchanged";
        EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
        // A file without a tag still returns success, leaves the arguments as they were and
        // converts nothing.
        EXPECT_EQ(extraArguments, u"unchanged");
        EXPECT_EQ(platform.OpenHandles(), 0);
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "MultiByteToWideChar"), 0);
    }
}

struct FailureCase {
    const char* name;
    // Prepares the platform for one case; the null-path case still adds the file, so only the
    // missing name causes its result.
    std::function<void(SimPlatform&)> setUp;
    const char16_t* path;
    ResultCode expected;
};

TEST(ReadInstallTag, ReportsFilesThatCannotBeOpenedOrMapped) {
    const std::string tagged = TaggedFile("x");
    // Missing, empty and directory paths and each failed CreateFileW, CreateFileMappingW or
    // MapViewOfFile give kHresultOpenFailed whatever code the call failed with; only a null path
    // gives kHresultInvalidName.
    const FailureCase cases[] = {
        {"null path", [&](SimPlatform& p) { p.AddFile(kPath, tagged); }, nullptr, kHresultInvalidName},
        {"missing file", [](SimPlatform&) {}, kPath.c_str(), kHresultOpenFailed},
        {"empty file", [](SimPlatform& p) { p.AddFile(kPath, ""); }, kPath.c_str(), kHresultOpenFailed},
        {"a directory", [](SimPlatform& p) { p.AddDirectory(kPath); }, kPath.c_str(), kHresultOpenFailed},
        {"CreateFileW fails with access denied",
         [&](SimPlatform& p) {
             p.AddFile(kPath, tagged);
             p.FailNext(PlatformCall::CreateFileW, 5);
         },
         kPath.c_str(), kHresultOpenFailed},
        {"CreateFileMappingW fails",
         [&](SimPlatform& p) {
             p.AddFile(kPath, tagged);
             p.FailNext(PlatformCall::CreateFileMappingW, 8);
         },
         kPath.c_str(), kHresultOpenFailed},
        {"MapViewOfFile fails",
         [&](SimPlatform& p) {
             p.AddFile(kPath, tagged);
             p.FailNext(PlatformCall::MapViewOfFile, 8);
         },
         kPath.c_str(), kHresultOpenFailed},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        c.setUp(platform);
        std::u16string extraArguments = u"unchanged";
        EXPECT_EQ(ReadInstallTag(platform, c.path, platform.instance, extraArguments), c.expected);
        EXPECT_EQ(extraArguments, u"unchanged");
        // Even when mapping or viewing fails after the file was opened, whatever had been opened
        // is closed again.
        EXPECT_EQ(platform.OpenHandles(), 0);
    }
}

struct IdentityCase {
    const char* name;
    std::size_t field; // from the PE signature; 0: none changed
    bool tagged;
};

// One identity field has its lowest bit flipped so only that field differs; the read still
// succeeds, but the file counts as another image's and its tag is ignored.
TEST(ReadInstallTag, ReadsOnlyAFileWithTheRunningImagesHeaders) {
    const IdentityCase cases[] = {
        {"the running image's file", 0, true},
        {"another time stamp", 8, false},
        {"another image size", 80, false},
        {"another checksum", 88, false},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        Bytes file = OfTheRunningImage(BuildTaggedFile(TagLayout{}));
        if (c.field != 0) {
            file[TagLayout{}.peOffset + c.field] ^= 0x01;
        }
        platform.AddFile(kPath, AsString(file));
        std::u16string extraArguments = u"unchanged";
        EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
        // The default layout's text reads back as hello.
        EXPECT_EQ(extraArguments, c.tagged ? u"hello" : u"unchanged");
        EXPECT_EQ(platform.OpenHandles(), 0);
    }
    // Without the running image's headers (no module handle, or no PE signature at its base) no file has a tag.
    SimPlatform platform;
    platform.AddFile(kPath, TaggedFile("x"));
    std::u16string extraArguments = u"unchanged";
    // A null module handle leaves no running image to compare with, so the tagged file yields
    // nothing, yet the call succeeds.
    EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), nullptr, extraArguments), kSuccess);
    // Overwriting this byte of the simulated image headers is what the comment above calls no PE
    // signature at the base; extraArguments is checked once after both calls, so each must have
    // left it unchanged.
    platform.ImageHeaders()[0x80] = 'X';
    EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
    EXPECT_EQ(extraArguments, u"unchanged");
    EXPECT_EQ(platform.OpenHandles(), 0);
}

TEST(ReadImageIdentity, ReadsTheThreeFieldsWithinTheBytesOnly) {
    Bytes bytes = OfTheRunningImage(BuildTaggedFile(TagLayout{}));
    // The checksum's four bytes start at 88 and end at 92, so end is the fewest bytes holding all
    // three fields and end - 1 is one too few.
    const std::size_t end = TagLayout{}.peOffset + 92;
    const std::optional<ImageIdentity> identity = ReadImageIdentity(bytes.data(), end);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->timeDateStamp, SimPlatform::kImageTimeDateStamp);
    EXPECT_EQ(identity->sizeOfImage, SimPlatform::kImageSizeOfImage);
    EXPECT_EQ(identity->checkSum, SimPlatform::kImageCheckSum);
    EXPECT_FALSE(ReadImageIdentity(bytes.data(), end - 1).has_value());
    // 63 bytes stop short of the dword at 0x3C that holds e_lfanew, which needs 0x3C + 4 = 64.
    EXPECT_FALSE(ReadImageIdentity(bytes.data(), 63).has_value());
    EXPECT_FALSE(ReadImageIdentity(nullptr, 0).has_value());
    PutLe32(bytes, 0x3C, 0xFFFFFFF0u); // e_lfanew far past the end: no sum may wrap
    EXPECT_FALSE(ReadImageIdentity(bytes.data(), bytes.size()).has_value());
}

TEST(ReadInstallTag, NullPathOpensNothing) {
    // A null path is refused before any platform call, so not even CreateFileW is recorded.
    SimPlatform platform;
    std::u16string extraArguments;
    EXPECT_EQ(ReadInstallTag(platform, nullptr, platform.instance, extraArguments), kHresultInvalidName);
    EXPECT_TRUE(platform.calls.empty());
}

// Names the handles that opening a file hands out, and records what is released, in order.
class ReleaseRecorder : public SimPlatform {
  public:
    // Names the handle the simulator returned, so CloseHandle can report which kind is released.
    Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t attributes) override {
        const Handle handle = SimPlatform::CreateFileW(name, access, shareMode, disposition, attributes);
        names[handle] = "file";
        return handle;
    }
    Handle CreateFileMappingW(Handle file, std::uint32_t protect) override {
        const Handle handle = SimPlatform::CreateFileMappingW(file, protect);
        names[handle] = "mapping";
        return handle;
    }
    // Handles not created through the overrides above are recorded as unknown, so a stray close
    // shows up in the list.
    bool CloseHandle(Handle handle) override {
        released.push_back(names.count(handle) != 0 ? names[handle] : "unknown");
        return SimPlatform::CloseHandle(handle);
    }
    // A view is an address, not a handle, so the unmap call records it itself.
    bool UnmapViewOfFile(const void* view) override {
        released.push_back("view");
        return SimPlatform::UnmapViewOfFile(view);
    }
    // The kind of each handle handed out, by handle.
    std::map<Handle, std::string> names;
    // Everything released, in the order it was released.
    std::vector<std::string> released;
};

struct ReleaseCase {
    const char* name;
    std::optional<PlatformCall> failing; // the call made to fail
    std::vector<std::string> released;
};

// Whatever step fails, the open leaves nothing open, and what it had opened is released in reverse order.
TEST(MappedFile, ReleasesViewMappingFileInThatOrderOnEveryPath) {
    // Each expected list holds only what was opened before the failing step, in reverse order of
    // opening.
    const ReleaseCase cases[] = {
        {"opened and closed", std::nullopt, {"view", "mapping", "file"}},
        {"the view fails", PlatformCall::MapViewOfFile, {"mapping", "file"}},
        {"the mapping fails", PlatformCall::CreateFileMappingW, {"file"}},
        {"the file fails", PlatformCall::CreateFileW, {}},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseRecorder platform;
        platform.AddFile(kPath, TaggedFile("x"));
        // Only the chosen step fails, so every step before it has succeeded and holds something to
        // release.
        if (c.failing) {
            platform.FailNext(*c.failing, 8);
        }
        MappedFile file(platform);
        EXPECT_EQ(file.Open(kPath.c_str()), !c.failing);
        EXPECT_EQ(file.IsOpen(), !c.failing);
        if (c.failing) {
            // A failed Open must release what it took before Close is ever called.
            EXPECT_EQ(platform.released, c.released) << "released by the failed open itself";
        }
        // Close after a failed Open releases nothing more, so the list stays as it was.
        file.Close();
        EXPECT_EQ(platform.released, c.released);
        EXPECT_EQ(platform.OpenHandles(), 0);
    }
}

TEST(ReadInstallTag, ReadsThroughOneMappingAndReleasesIt) {
    ReleaseRecorder platform;
    platform.AddFile(kPath, TaggedFile("x"));
    std::u16string extraArguments;
    EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
    // The size is queried only once the view is mapped, and the read releases view, mapping and
    // file in that order.
    EXPECT_EQ(FileCalls(platform),
              (std::vector<std::string>{"CreateFileW", "CreateFileMappingW", "MapViewOfFile", "GetFileSizeEx",
                                        "UnmapViewOfFile", "CloseHandle", "CloseHandle"}));
    EXPECT_EQ(platform.released, (std::vector<std::string>{"view", "mapping", "file"}));
}

// A platform that reports a size of 2 GiB for every file: sizes are signed 32-bit counts, so such a file has no tag.
class TwoGibFilePlatform : public SimPlatform {
  public:
    // The real call's result is kept and only the size is replaced: 2^31 = 2147483648, one more
    // than the largest signed 32-bit count, 2147483647.
    bool GetFileSizeEx(Handle file, std::int64_t* size) override {
        const bool ok = SimPlatform::GetFileSizeEx(file, size);
        *size = std::int64_t{1} << 31;
        return ok;
    }
};

TEST(ReadInstallTag, TreatsAFileOverTwoGibAsUntagged) {
    TwoGibFilePlatform platform;
    platform.AddFile(kPath, TaggedFile("x"));
    std::u16string extraArguments = u"unchanged";
    EXPECT_EQ(ReadInstallTag(platform, kPath.c_str(), platform.instance, extraArguments), kSuccess);
    EXPECT_EQ(extraArguments, u"unchanged");
    EXPECT_EQ(platform.OpenHandles(), 0);
}

class MappedFileTest : public ::testing::Test {
  protected:
    // Each test starts with a tagged file at kPath whose text is "tag".
    void SetUp() override { platform.AddFile(kPath, TaggedFile("tag")); }
    SimPlatform platform;
};

TEST_F(MappedFileTest, CloseIsRepeatable) {
    MappedFile file(platform);
    ASSERT_TRUE(file.Open(kPath.c_str()));
    // The simulator counts the file, the mapping and the view as three open handles.
    EXPECT_EQ(platform.OpenHandles(), 3);
    file.Close();
    // A second Close finds nothing held and calls nothing: one unmap and two closes in all.
    file.Close();
    EXPECT_EQ(platform.OpenHandles(), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "UnmapViewOfFile"), 1);
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "CloseHandle"), 2);
}

TEST_F(MappedFileTest, OpenClosesWhatItHeld) {
    platform.AddFile(u"C:\\other.exe", "MZ");
    MappedFile file(platform);
    ASSERT_TRUE(file.Open(kPath.c_str()));
    // Opening while open releases the first file, so the count stays at three rather than six, and
    // Size is the second file's two bytes.
    ASSERT_TRUE(file.Open(u"C:\\other.exe"));
    EXPECT_EQ(platform.OpenHandles(), 3);
    EXPECT_EQ(file.Size(), 2);
    // A failed Open still leaves the earlier file released and the object closed.
    EXPECT_FALSE(file.Open(u"C:\\missing.exe"));
    EXPECT_EQ(platform.OpenHandles(), 0);
}

TEST_F(MappedFileTest, DestructionReleasesEverything) {
    {
        // Leaving the scope without Close must release all three through the destructor.
        MappedFile file(platform);
        ASSERT_TRUE(file.Open(kPath.c_str()));
    }
    EXPECT_EQ(platform.OpenHandles(), 0);
}

TEST_F(MappedFileTest, OpensForReadingSharedForReading) {
    MappedFile file(platform);
    ASSERT_TRUE(file.Open(kPath.c_str()));
    // A writer is refused while the file is mapped; another reader is not.
    EXPECT_EQ(platform.CreateFileW(kPath.c_str(), win32::kGenericWrite, 0, win32::kOpenExisting, 0),
              InvalidHandleValue());
    // A second reader asking for read sharing gets in while the file is mapped, so the mapped
    // file's own open shares reading.
    const Handle reader =
        platform.CreateFileW(kPath.c_str(), win32::kGenericRead, win32::kFileShareRead, win32::kOpenExisting, 0);
    EXPECT_NE(reader, InvalidHandleValue());
    (void)platform.CloseHandle(reader);
}

TEST_F(MappedFileTest, FindInstallTagQueriesTheSizeThenCopies) {
    MappedFile file(platform);
    std::int32_t size = 0;
    // With no file open the query fails before the size is looked at.
    EXPECT_FALSE(FindInstallTag(file, &size, nullptr)) << "not open";
    ASSERT_TRUE(file.Open(kPath.c_str()));
    EXPECT_FALSE(FindInstallTag(file, nullptr, nullptr)) << "no size";

    // With a null buffer the call stores the bytes needed: the text's 3 bytes plus its terminator
    // give 4.
    ASSERT_TRUE(FindInstallTag(file, &size, nullptr));
    EXPECT_EQ(size, 4);

    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    size = 3;
    // A capacity of 3 is one short of length + 1, so the call fails, writes nothing and leaves the
    // size as it was.
    EXPECT_FALSE(FindInstallTag(file, &size, buffer)) << "capacity below length + 1";
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########") << "nothing written";
    EXPECT_EQ(size, 3);
    size = -1;
    EXPECT_FALSE(FindInstallTag(file, &size, buffer)) << "negative capacity";

    size = 4;
    // With room for exactly 4 the text and its zero are copied and the fifth byte stays '#'.
    ASSERT_TRUE(FindInstallTag(file, &size, buffer));
    EXPECT_EQ(std::string(buffer, 5), std::string("tag\0#", 5));
    EXPECT_EQ(size, 4);
    size = 8;
    ASSERT_TRUE(FindInstallTag(file, &size, buffer));
    // On success the size keeps the capacity passed in, not the text's length.
    EXPECT_EQ(size, 8) << "the size stays the capacity";
}

TEST_F(MappedFileTest, LoadInstallTagTextTerminatesTheText) {
    MappedFile file(platform);
    ASSERT_TRUE(file.Open(kPath.c_str()));
    // The copy ends in a zero, so it reads as a C string; once the file is closed there is nothing
    // to load and null comes back.
    const std::unique_ptr<char[]> text = LoadInstallTagText(file);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "tag");
    file.Close();
    EXPECT_EQ(LoadInstallTagText(file), nullptr);
}

} // namespace
