// What the stub relies on of the platform, checked over the simulated and the real platform alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "payload/WorkDirectorySecurity.h"
#include "platform/UniqueResource.h"
#include "tests/contract/PlatformContract.h"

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

TEST_F(Contract, TempPathEndsWithABackslash) {
    char16_t buffer[260] = {};
    const std::uint32_t length = P().GetTempPathW(260, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 260u);
    EXPECT_EQ(buffer[length - 1], u'\\');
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
    UniqueModule module(P(), P().LoadLibraryExW(contract_.imageWithResources.c_str(), nullptr,
                                                 win32::kLoadLibraryAsDatafile));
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

TEST_F(Contract, EnumerationFailsWithoutAnyRcdata) {
    UniqueModule module(P(), P().LoadLibraryExW(contract_.imageWithoutRcdata.c_str(), nullptr,
                                                 win32::kLoadLibraryAsDatafile));
    ASSERT_FALSE(module.IsEmpty());
    EXPECT_FALSE(P().EnumResourceNamesW(module.Get(), win32::kRtRcdata, StopAtFirst, 0));
    EXPECT_NE(P().GetLastError(), 0u);
}

TEST_F(Contract, UrlUnescapeRules) {
    struct Case {
        std::u16string in, out;
    };
    for (const Case& c : {Case{u"a%20b", u"a b"}, Case{u"%41%2x", u"A%2x"}, Case{u"%e4%E4", u"\u00e4\u00e4"},
                          Case{u"a+b", u"a+b"}, Case{u"x#%41?%42", u"x#A?B"}, Case{u"%", u"%"}, Case{u"", u""},
                          Case{u"{ESC}%41", u"{ESC}A"}}) {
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
    for (const Case& c : {Case{u"3.1.2206.4417\\HTML\\ui.css", u"3.1.2206.4417\\HTML"},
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
    UniqueFile file(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead,
                                          win32::kOpenExisting, win32::kFileAttributeNormal));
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
    UniqueFile file(P(), P().CreateFileW(path.c_str(), win32::kGenericRead, win32::kFileShareRead,
                                          win32::kOpenExisting, win32::kFileAttributeNormal));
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
}

TEST_F(Contract, CharLowerOfOneCharacter) {
    EXPECT_EQ(P().CharLowerW(u'A'), u'a');
    EXPECT_EQ(P().CharLowerW(u'\u00C4'), u'\u00E4');
    EXPECT_EQ(P().CharLowerW(u'\u0416'), u'\u0436');
    EXPECT_EQ(P().CharLowerW(u'-'), u'-');
}

TEST_F(Contract, AnsiConversionCountsTheTerminator) {
    EXPECT_EQ(P().MultiByteToWideChar(win32::kCpThreadAcp, 0, "abc", -1, nullptr, 0), 4);
    char16_t buffer[4] = {};
    EXPECT_EQ(P().MultiByteToWideChar(win32::kCpThreadAcp, 0, "abc", -1, buffer, 4), 4);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

} // namespace
