// What the stub relies on of the platform, checked over the simulated and the real platform alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "payload/WorkDirectorySecurity.h"
#include "platform/UniqueResource.h"
#include "tests/contract/PlatformContract.h"
#include "payload/SuiteNames.h"

namespace {

class Contract : public testing::Test {
  protected:
    void SetUp() override { contract_ = MakeContractPlatform(); }
    void TearDown() override { DestroyContractPlatform(contract_); }
    Platform& P() { return *contract_.platform; }
    std::u16string Scratch(const std::u16string& name) { return contract_.scratch + u"\\" + name; }
    ContractPlatform contract_{};
};

constexpr std::uint32_t kFlags = win32::kFormatMessageFromString | win32::kFormatMessageArgumentArray;

TEST_F(Contract, FormatMessageInsertForms) {
    char16_t buffer[64] = {};
    const TemplateInsert inserts[] = {{u"a%1!s!", 0}, {nullptr, 255}, {nullptr, 0x8042001cu}, {nullptr, 0}};
    const std::uint32_t length = P().FormatMessageW(kFlags, u"%1!s!|%2!x!|%3!d!|%4!x!", buffer, 64, inserts, 4);
    EXPECT_EQ(std::u16string(buffer), u"a%1!s!|ff|-2143158244|0");
    EXPECT_EQ(length, 23u);
}

TEST_F(Contract, FormatMessageTemplateCharactersAndUnnamedInserts) {
    char16_t buffer[64] = {};
    const TemplateInsert inserts[] = {{u"D", 0}, {u"unused", 0}, {u" -x", 0}};
    ASSERT_GT(P().FormatMessageW(kFlags, u"-t \"%1!s!\"%3!s!\\v", buffer, 64, inserts, 3), 0u);
    EXPECT_EQ(std::u16string(buffer), u"-t \"D\" -x\\v");
}

TEST_F(Contract, FormatMessageFailsWhenTheOutputDoesNotFit) {
    const TemplateInsert inserts[] = {{u"abcd", 0}};
    char16_t exact[5] = {};
    EXPECT_EQ(P().FormatMessageW(kFlags, u"%1!s!", exact, 5, inserts, 1), 4u);
    char16_t small[4] = {};
    EXPECT_EQ(P().FormatMessageW(kFlags, u"%1!s!", small, 4, inserts, 1), 0u);
}

TEST_F(Contract, FormatMessageKeepsAStoredLineBreak) {
    char16_t buffer[64] = {};
    const TemplateInsert inserts[] = {{nullptr, 0x57}};
    ASSERT_GT(P().FormatMessageW(kFlags, u"a 0x%1!x!.\n b", buffer, 64, inserts, 1), 0u);
    // Windows stores the line feed as it stands; Wine stores a carriage return before it. Either way the
    // line break reaches the box and nothing else changes.
    const std::u16string text(buffer);
    EXPECT_TRUE(text == u"a 0x57.\n b" || text == u"a 0x57.\r\n b") << std::string(text.begin(), text.end());
}

// An expansion that stores nothing fails like one that does not fit: the error box is then not shown.
TEST_F(Contract, FormatMessageOfNothingGivesZero) {
    char16_t buffer[16] = {};
    EXPECT_EQ(P().FormatMessageW(kFlags, u"%0 never", buffer, 16, nullptr, 0), 0u);
}

// A path that does not fit its buffer is reported by a return of the size it needs, terminator included: the
// stub takes any return of at least its buffer's size as a path it could not read.
TEST_F(Contract, TempPathEndsWithABackslash) {
    char16_t buffer[260] = {};
    const std::uint32_t length = P().GetTempPathW(260, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 260u);
    EXPECT_EQ(buffer[length - 1], u'\\');
    char16_t small[4] = {};
    EXPECT_EQ(P().GetTempPathW(4, small), length + 1);
}

TEST_F(Contract, CurrentDirectoryThatDoesNotFitGivesTheSizeItNeeds) {
    ASSERT_TRUE(P().SetCurrentDirectoryW(contract_.scratch.c_str()));
    char16_t buffer[260] = {};
    EXPECT_EQ(P().GetCurrentDirectoryW(260, buffer), contract_.scratch.size());
    EXPECT_EQ(std::u16string(buffer), contract_.scratch);
    char16_t small[4] = {};
    EXPECT_EQ(P().GetCurrentDirectoryW(4, small), contract_.scratch.size() + 1);
}

TEST_F(Contract, WellKnownSidsReportTheSizeTheyNeed) {
    // SYSTEM is S-1-5-18 (one sub-authority), Administrators S-1-5-32-544 (two).
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{win32::kWinLocalSystemSid, 12},
                                                             {win32::kWinBuiltinAdministratorsSid, 16}};
    for (const auto& [type, length] : cases) {
        std::uint8_t sid[win32::kSecurityMaxSidSize] = {};
        std::uint32_t size = 4;
        EXPECT_FALSE(P().CreateWellKnownSid(type, sid, &size));
        EXPECT_EQ(P().GetLastError(), 122u);
        EXPECT_EQ(size, length);
        size = sizeof(sid);
        ASSERT_TRUE(P().CreateWellKnownSid(type, sid, &size));
        EXPECT_EQ(size, length);
        EXPECT_EQ(sid[0], 1); // revision
        EXPECT_EQ(sid[7], 5); // the NT authority
    }
}

TEST_F(Contract, AnAclRefusesAnEntryBeyondItsSize) {
    std::uint8_t sid[win32::kSecurityMaxSidSize] = {};
    std::uint32_t size = sizeof(sid);
    ASSERT_TRUE(P().CreateWellKnownSid(win32::kWinLocalSystemSid, sid, &size));
    alignas(8) std::uint8_t acl[8 + 8 + 12] = {};
    ASSERT_TRUE(P().InitializeAcl(acl, sizeof(acl), win32::kAclRevision));
    EXPECT_TRUE(P().AddAccessAllowedAceEx(acl, win32::kAclRevision, 3, win32::kFileAllAccess, sid));
    EXPECT_FALSE(P().AddAccessAllowedAceEx(acl, win32::kAclRevision, 3, win32::kFileAllAccess, sid));
    EXPECT_EQ(P().GetLastError(), 1344u); // ERROR_ALLOTTED_SPACE_EXCEEDED
}

TEST_F(Contract, TheOwnerOnlyDescriptorBuildsAndCreatesADirectory) {
    OwnerOnlySecurity security;
    ASSERT_EQ(Value(BuildOwnerOnlySecurity(P(), security)), 0u);
    SecurityAttributes attributes;
    attributes.securityDescriptor = security.descriptor;
    const std::u16string folder = Scratch(u"owner-only\\inner");
    EXPECT_EQ(P().SHCreateDirectoryExW(nullptr, folder.c_str(), &attributes), 0);
    EXPECT_TRUE(P().SetCurrentDirectoryW(folder.c_str()));
    EXPECT_TRUE(P().SetCurrentDirectoryW(contract_.scratch.c_str()));
}

TEST_F(Contract, CreateDirectoryMakesParentsAndRefusesAnExistingOne) {
    const std::u16string deep = Scratch(u"a\\b\\c");
    EXPECT_EQ(P().SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), 0);
    EXPECT_NE(P().SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), 0);
    EXPECT_EQ(P().GetLastError(), 183u); // ERROR_ALREADY_EXISTS, read right after the call
    EXPECT_TRUE(P().SetCurrentDirectoryW(deep.c_str()));
}

TEST_F(Contract, ShellExecuteOfAMissingProgramFailsWithFileNotFound) {
    ShellExecuteRequest request;
    request.mask = win32::kSeeMaskNoCloseProcess | win32::kSeeMaskFlagNoUi;
    request.verb = u"open";
    const std::u16string missing = Scratch(u"missing.exe");
    request.file = missing.c_str();
    request.parameters = u"";
    request.directory = contract_.scratch.c_str();
    request.show = win32::kSwShowNormal;
    EXPECT_FALSE(P().ShellExecuteExW(&request));
    EXPECT_EQ(P().GetLastError(), 2u);
    EXPECT_EQ(request.process, nullptr);
}

bool Collect(Platform&, ModuleHandle, std::uint16_t, std::uint16_t id, std::intptr_t context) {
    reinterpret_cast<std::vector<std::uint16_t>*>(context)->push_back(id);
    return true;
}

bool StopAtFirst(Platform&, ModuleHandle, std::uint16_t, std::uint16_t, std::intptr_t) { return false; }

TEST_F(Contract, ResourcesEnumerateInAscendingIdOrder) {
    UniqueModule module(
        P(), P().LoadLibraryExW(contract_.imageWithResources.c_str(), nullptr, win32::kLoadLibraryAsDatafile));
    ASSERT_FALSE(module.IsEmpty());
    std::vector<std::uint16_t> ids;
    ASSERT_TRUE(P().EnumResourceNamesW(module.Get(), win32::kRtRcdata, Collect, reinterpret_cast<std::intptr_t>(&ids)));
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1001, 1002, 1003}));
    EXPECT_FALSE(P().EnumResourceNamesW(module.Get(), win32::kRtRcdata, StopAtFirst, 0));

    ResourceHandle resource = P().FindResourceW(module.Get(), 1002, win32::kRtRcdata);
    ASSERT_NE(resource, nullptr);
    const void* data = P().LockResource(P().LoadResource(module.Get(), resource));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(P().SizeofResource(module.Get(), resource), 3u);
    EXPECT_EQ(std::memcmp(data, "two", 3), 0);
}

// A stub without payload records fails its extraction with the enumeration's error: the stub always carries
// resources (its texts and icon), so that is the error of a missing type.
TEST_F(Contract, EnumerationFailsWithoutAnyRcdata) {
    const struct {
        const char* label;
        const std::u16string* image;
        std::uint32_t error;
    } cases[] = {
        {"a string table only", &contract_.imageWithoutRcdata, 1813u},    // ERROR_RESOURCE_TYPE_NOT_FOUND
        {"no resource section", &contract_.imageWithoutResources, 1812u}, // ERROR_RESOURCE_DATA_NOT_FOUND
    };
    for (const auto& c : cases) {
        UniqueModule module(P(), P().LoadLibraryExW(c.image->c_str(), nullptr, win32::kLoadLibraryAsDatafile));
        ASSERT_FALSE(module.IsEmpty()) << c.label;
        EXPECT_FALSE(P().EnumResourceNamesW(module.Get(), win32::kRtRcdata, StopAtFirst, 0)) << c.label;
        EXPECT_EQ(P().GetLastError(), c.error) << c.label;
    }
}

TEST_F(Contract, UrlUnescapeRules) {
    struct Case {
        std::u16string in, out;
    };
    for (const Case& c :
         {Case{u"a%20b", u"a b"}, Case{u"%41%2x", u"A%2x"}, Case{u"%e4%E4", u"\u00e4\u00e4"}, Case{u"a+b", u"a+b"},
          Case{u"x#%41?%42", u"x#A?B"}, Case{u"%", u"%"}, Case{u"", u""}, Case{u"{ESC}%41", u"{ESC}A"},
          Case{u"100%", u"100%"}, Case{u"%4", u"%4"}, Case{u"%25", u"%"}, Case{u"%C3%A4", u"\u00c3\u00a4"}}) {
        char16_t buffer[16] = {};
        std::uint32_t size = 16;
        EXPECT_EQ(P().UrlUnescapeW(c.in.c_str(), buffer, &size, 0), 0u);
        EXPECT_EQ(std::u16string(buffer), c.out);
        EXPECT_EQ(size, c.out.size());
    }
}

TEST_F(Contract, UrlUnescapeNeedsRoomForTheTerminator) {
    char16_t buffer[4] = {};
    std::uint32_t size = 4;
    EXPECT_EQ(P().UrlUnescapeW(u"abc", buffer, &size, 0), 0u);
    size = 4;
    EXPECT_EQ(P().UrlUnescapeW(u"ab%41d", buffer, &size, 0), 0x80004003u); // E_POINTER
}

TEST_F(Contract, PathRemoveFileSpec) {
    struct Case {
        std::u16string in, out;
    };
    for (const Case& c : {Case{u"" ZELVOR_VERSION_FOLDER "\\HTML\\ui.css", u"" ZELVOR_VERSION_FOLDER "\\HTML"},
                          Case{u".\\ZelvorUpdater.exe", u"."}, Case{u"name.exe", u""}}) {
        std::u16string copy = c.in;
        (void)P().PathRemoveFileSpecW(copy.data());
        EXPECT_EQ(std::u16string(copy.c_str()), c.out);
    }
}

TEST_F(Contract, EmptyFileCannotBeMapped) {
    const std::u16string path = Scratch(u"empty.bin");
    {
        UniqueFile created(P(), P().CreateFileW(path.c_str(), win32::kGenericWrite, 0, win32::kCreateAlways,
                                                win32::kFileAttributeNormal));
        ASSERT_FALSE(created.IsEmpty());
    }
    UniqueFile file(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead, win32::kOpenExisting,
                                         win32::kFileAttributeNormal));
    ASSERT_FALSE(file.IsEmpty());
    UniqueHandle mapping(P(), P().CreateFileMappingW(file.Get(), win32::kPageReadOnly));
    EXPECT_TRUE(mapping.IsEmpty());
}

TEST_F(Contract, FileWrittenThroughTheEightBitInterfaceReadsBack) {
    const std::u16string folder = Scratch(u"w");
    ASSERT_EQ(P().SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), 0);
    ASSERT_TRUE(P().SetCurrentDirectoryW(folder.c_str()));
    {
        UniqueFile file(P(), P().CreateFileA("data.bin", win32::kGenericWrite, 0, win32::kCreateAlways,
                                             win32::kFileAttributeNormal));
        ASSERT_FALSE(file.IsEmpty());
        std::uint32_t written = 0;
        ASSERT_TRUE(P().WriteFile(file.Get(), "hello", 5, &written));
        EXPECT_EQ(written, 5u);
    }
    const std::u16string path = folder + u"\\data.bin";
    UniqueFile file(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead, win32::kOpenExisting,
                                         win32::kFileAttributeNormal));
    ASSERT_FALSE(file.IsEmpty());
    std::int64_t size = 0;
    ASSERT_TRUE(P().GetFileSizeEx(file.Get(), &size));
    EXPECT_EQ(size, 5);
    UniqueHandle mapping(P(), P().CreateFileMappingW(file.Get(), win32::kPageReadOnly));
    ASSERT_FALSE(mapping.IsEmpty());
    UniqueView view(P(), P().MapViewOfFile(mapping.Get(), win32::kFileMapRead));
    ASSERT_NE(view.Get(), nullptr);
    EXPECT_EQ(std::memcmp(view.Get(), "hello", 5), 0);
}

TEST_F(Contract, DeleteTreeRemovesEverythingBelow) {
    const std::u16string root = Scratch(u"tree");
    ASSERT_EQ(P().SHCreateDirectoryExW(nullptr, (root + u"\\x\\y").c_str(), nullptr), 0);
    std::vector<char16_t> list(root.begin(), root.end());
    list.push_back(0);
    list.push_back(0);
    FileOperation operation;
    operation.func = win32::kFoDelete;
    operation.from = list.data();
    operation.flags = win32::kFofSilent | win32::kFofNoConfirmation | win32::kFofNoErrorUi;
    EXPECT_EQ(P().SHFileOperationW(&operation), 0);
    EXPECT_FALSE(P().SetCurrentDirectoryW(root.c_str()));
    EXPECT_NE(P().SHFileOperationW(&operation), 0) << "a tree that is not there";
}

// Extraction creates each file by its relative name: where that names a folder, or lies in a folder that could
// not be made, the creation fails with the error the run reports.
TEST_F(Contract, FileCreationWhereNoFileCanBe) {
    ASSERT_EQ(P().SHCreateDirectoryExW(nullptr, Scratch(u"taken").c_str(), nullptr), 0);
    ASSERT_TRUE(P().SetCurrentDirectoryW(contract_.scratch.c_str()));
    const struct {
        const char* name;
        std::uint32_t error;
    } cases[] = {{"taken", 5u /* ERROR_ACCESS_DENIED */}, {"missing\\file.bin", 3u /* ERROR_PATH_NOT_FOUND */}};
    for (const auto& c : cases) {
        UniqueFile file(
            P(), P().CreateFileA(c.name, win32::kGenericWrite, 0, win32::kCreateAlways, win32::kFileAttributeNormal));
        EXPECT_TRUE(file.IsEmpty()) << c.name;
        EXPECT_EQ(P().GetLastError(), c.error) << c.name;
    }
}

// The stub opens its own file for reading shared for reading (the install tag), and writes each payload file
// unshared: what each lets a second opener do.
TEST_F(Contract, SharingModesOfAnOpenFile) {
    const std::u16string path = Scratch(u"shared.bin");
    ASSERT_TRUE(P().SetCurrentDirectoryW(contract_.scratch.c_str()));
    {
        UniqueFile writer(P(), P().CreateFileA("shared.bin", win32::kGenericWrite, 0, win32::kCreateAlways,
                                               win32::kFileAttributeNormal));
        ASSERT_FALSE(writer.IsEmpty());
        std::uint32_t written = 0;
        ASSERT_TRUE(P().WriteFile(writer.Get(), "data", 4, &written));
        UniqueFile reader(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead,
                                               win32::kOpenExisting, win32::kFileAttributeNormal));
        EXPECT_TRUE(reader.IsEmpty()) << "an unshared writer keeps readers out";
        EXPECT_EQ(P().GetLastError(), 32u); // ERROR_SHARING_VIOLATION
        EXPECT_FALSE(P().DeleteFileA("shared.bin")) << "nor can the file be deleted while it is open";
        EXPECT_EQ(P().GetLastError(), 32u);
    }
    UniqueFile reader(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead,
                                           win32::kOpenExisting, win32::kFileAttributeNormal));
    ASSERT_FALSE(reader.IsEmpty());
    UniqueFile second(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead,
                                           win32::kOpenExisting, win32::kFileAttributeNormal));
    EXPECT_FALSE(second.IsEmpty()) << "readers sharing for reading let each other in";
    UniqueFile writer(
        P(), P().CreateFileW(path.c_str(), win32::kGenericWrite, 0, win32::kOpenExisting, win32::kFileAttributeNormal));
    EXPECT_TRUE(writer.IsEmpty()) << "but keep a writer out";
    EXPECT_EQ(P().GetLastError(), 32u);
}

// A module path that does not fit its buffer: the call returns the buffer's size (Windows XP and later, Wine), so
// a return equal to the size means the path was cut. Windows XP leaves the cut path unterminated.
TEST_F(Contract, ModulePathThatDoesNotFitReturnsTheBuffersSize) {
    const std::u16string& path = contract_.selfPath;
    ASSERT_GT(path.size(), 8u);
    std::vector<char16_t> exact(path.size() + 1, u'#');
    EXPECT_EQ(P().GetModuleFileNameW(contract_.self, exact.data(), static_cast<std::uint32_t>(exact.size())),
              path.size());
    EXPECT_EQ(std::u16string(exact.data()), path);
    for (const std::size_t size : {path.size(), std::size_t{8}}) {
        std::vector<char16_t> cut(size, u'#');
        EXPECT_EQ(P().GetModuleFileNameW(contract_.self, cut.data(), static_cast<std::uint32_t>(size)), size);
        EXPECT_EQ(std::u16string(cut.data(), size - 1), path.substr(0, size - 1));
    }
}

// The boxes load their texts by id: a text copied whole or cut to the buffer, and a missing one.
TEST_F(Contract, LoadStringCopiesCutsOrFails) {
    char16_t buffer[8] = {};
    EXPECT_EQ(P().LoadStringW(contract_.self, 3, buffer, 8), 5);
    EXPECT_EQ(std::u16string(buffer), u"three");
    char16_t small[4] = {};
    EXPECT_EQ(P().LoadStringW(contract_.self, 3, small, 4), 3);
    EXPECT_EQ(std::u16string(small), u"thr");
    EXPECT_EQ(P().LoadStringW(contract_.self, 40, buffer, 8), 0) << "a block that does not exist";
    EXPECT_EQ(P().GetLastError(), 1814u); // ERROR_RESOURCE_NAME_NOT_FOUND
    // An empty entry of a block that exists fails without an error of its own: the last error stays what the call
    // before left (seen under Wine), which the boxes turn into E_FAIL when it is 0.
    UniqueFile missing(P(), P().CreateFileW(Scratch(u"missing").c_str(), win32::kGenericRead, 0, win32::kOpenExisting,
                                            win32::kFileAttributeNormal));
    ASSERT_EQ(P().GetLastError(), 2u);
    EXPECT_EQ(P().LoadStringW(contract_.self, 2, buffer, 8), 0) << "an empty entry of a block that exists";
    EXPECT_EQ(P().GetLastError(), 2u);
}

// Case-insensitive option matching lowers one unit at a time: the pairs of Latin-1, Latin Extended-A (whose
// capitals sit on even code points in some runs and on odd ones in others), Greek and Cyrillic, and units that
// have no lower case of their own.
TEST_F(Contract, CharLowerOfOneCharacter) {
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},           {u'Z', u'z'},           {u'@', u'@'},           {u'[', u'['},
        {u'a', u'a'},           {u'-', u'-'},           {u'0', u'0'},           {u'\u00C0', u'\u00E0'},
        {u'\u00C4', u'\u00E4'}, {u'\u00D7', u'\u00D7'}, {u'\u00DE', u'\u00FE'}, {u'\u00DF', u'\u00DF'},
        {u'\u00E4', u'\u00E4'}, {u'\u0100', u'\u0101'}, {u'\u0101', u'\u0101'}, {u'\u012E', u'\u012F'},
        {u'\u0136', u'\u0137'}, {u'\u0138', u'\u0138'}, {u'\u0139', u'\u013A'}, {u'\u013A', u'\u013A'},
        {u'\u0147', u'\u0148'}, {u'\u0149', u'\u0149'}, {u'\u014A', u'\u014B'}, {u'\u0176', u'\u0177'},
        {u'\u0178', u'\u00FF'}, {u'\u0179', u'\u017A'}, {u'\u017D', u'\u017E'}, {u'\u017F', u'\u017F'},
        {u'\u0391', u'\u03B1'}, {u'\u03A9', u'\u03C9'}, {u'\u0400', u'\u0450'}, {u'\u040F', u'\u045F'},
        {u'\u0410', u'\u0430'}, {u'\u0416', u'\u0436'}, {u'\u042F', u'\u044F'}, {u'\u0436', u'\u0436'},
    };
    for (const auto& [upper, lower] : cases) {
        EXPECT_EQ(static_cast<unsigned>(P().CharLowerW(upper)), static_cast<unsigned>(lower))
            << "U+" << std::hex << static_cast<unsigned>(upper);
    }
}

TEST_F(Contract, AnsiConversionCountsTheTerminator) {
    EXPECT_EQ(P().MultiByteToWideChar(win32::kCpThreadAcp, 0, "abc", -1, nullptr, 0), 4);
    char16_t buffer[4] = {};
    EXPECT_EQ(P().MultiByteToWideChar(win32::kCpThreadAcp, 0, "abc", -1, buffer, 4), 4);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

struct ToCodePageCase {
    const char* name;
    std::uint32_t codePage;
    std::u16string text;
    std::uint32_t flags;
    std::string bytes;
    bool usedDefault;
};

// What the install tag's rule relies on: WC_NO_BEST_FIT_CHARS gives the default character (and says so) where the
// code page lacks a character; without it the same character takes its best fit, which may be a switch character.
TEST_F(Contract, ConversionToACodePageTakesABestFitOnlyWhenAllowed) {
    const ToCodePageCase cases[] = {
        {"1252 holds e acute", 1252, u"caf\u00e9", win32::kWcNoBestFitChars, "caf\xe9", false},
        {"1252 holds the soft hyphen", 1252, u"\u00ad", win32::kWcNoBestFitChars, "\xad", false},
        {"932 soft hyphen, no best fit", 932, u"x\u00ad", win32::kWcNoBestFitChars, "x?", true},
        {"932 soft hyphen, best fit", 932, u"x\u00ad", 0, "x-", false},
        {"936 soft hyphen, best fit", 936, u"\u00ad", 0, "-", false},
        {"950 soft hyphen, best fit", 950, u"\u00ad", 0, "-", false},
        {"1253 acute accent, no best fit", 1253, u"\u00b4", win32::kWcNoBestFitChars, "?", true},
        {"1253 acute accent, best fit", 1253, u"\u00b4", 0, "/", false},
        {"1252 fullwidth quote, best fit", 1252, u"\uff02", 0, "\"", false},
        {"1252 ideographic space and fullwidth hyphen, best fit", 1252, u"\u3000\uff0d", 0, " -", false},
        {"932 katakana", 932, u"\u30bc\u30eb\u30dc", win32::kWcNoBestFitChars, "\x83\x5b\x83\x8b\x83\x7b", false},
        {"932 fullwidth hyphen", 932, u"\uff0d", win32::kWcNoBestFitChars, "\x81\x7c", false},
    };
    for (const ToCodePageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = static_cast<int>(c.text.size());
        EXPECT_EQ(P().WideCharToMultiByte(c.codePage, c.flags, c.text.data(), size, nullptr, 0, nullptr, nullptr),
                  static_cast<int>(c.bytes.size()));
        char bytes[16] = {};
        bool usedDefault = !c.usedDefault;
        const int written =
            P().WideCharToMultiByte(c.codePage, c.flags, c.text.data(), size, bytes, 16, nullptr, &usedDefault);
        EXPECT_EQ(std::string(bytes, written > 0 ? written : 0), c.bytes);
        EXPECT_EQ(usedDefault, c.usedDefault);
    }
    // A buffer too small fails with ERROR_INSUFFICIENT_BUFFER; -1 converts the terminator too.
    char small[2] = {};
    EXPECT_EQ(P().WideCharToMultiByte(1252, 0, u"abc", 3, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(P().GetLastError(), 122u);
    char whole[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(P().WideCharToMultiByte(1252, 0, u"abc", -1, whole, 4, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(whole, 4), std::string("abc\0", 4));
}

struct FromCodePageCase {
    const char* name;
    std::uint32_t codePage;
    std::string bytes;
    std::u16string text;
};

// The bytes behind the tag's dangerous cases: what a thread in one code page reads, which a child in another gets
// as a best fit.
TEST_F(Contract, ConversionFromACodePageReadsDoubleBytes) {
    const FromCodePageCase cases[] = {
        {"932 ideographic space and fullwidth hyphen", 932, "\x81\x40\x81\x7c", u"\u3000\uff0d"},
        {"932 fullwidth quote", 932, "\xfa\x57", u"\uff02"},
        {"932 katakana", 932, "\x83\x5b\x83\x8b\x83\x7b", u"\u30bc\u30eb\u30dc"},
        {"932 kanji whose second byte is a backslash", 932, "\x95\x5c", u"\u8868"},
        {"1252 e acute and euro sign", 1252, "\xe9\x80", u"\u00e9\u20ac"},
        {"1253 tonos and alpha", 1253, "\xb4\xe1", u"\u0384\u03b1"},
    };
    for (const FromCodePageCase& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t units[8] = {};
        const int count =
            P().MultiByteToWideChar(c.codePage, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), units, 8);
        EXPECT_EQ(std::u16string(units, count > 0 ? count : 0), c.text);
    }
}

} // namespace
