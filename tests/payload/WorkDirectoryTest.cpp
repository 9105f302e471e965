// Tests of the work directory's creation and removal over the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "payload/WorkDirectory.h"
#include "tests/sim/SimPlatform.h"
#include "payload/SuiteNames.h"

namespace {

// A temporary path with its trailing backslash, so the work directory name is appended directly.
const std::u16string kTemp = u"C:\\Users\\zoe\\AppData\\Local\\Temp\\";

// Counts the recorded platform calls matching name, used to show whether a step was reached.
int Calls(const SimPlatform& sim, const char* name) {
    return static_cast<int>(std::count(sim.calls.begin(), sim.calls.end(), name));
}

// The name is "zis" plus the tick count in lowercase hex with no leading zeros: 0 gives "zis0",
// 255 gives "zisff", and 0xFFFFFFFF gives the longest, "zisffffffff".
TEST(CreateWorkDirectory, NamesItZisAndTheTickCountInLowercaseHex) {
    const std::pair<std::uint32_t, std::u16string> cases[] = {{0x1a2b3c, u"zis1a2b3c"},
                                                              {0, u"zis0"},
                                                              {255, u"zisff"},
                                                              {0xABCDEF01u, u"zisabcdef01"},
                                                              {0xFFFFFFFFu, u"zisffffffff"}};
    for (const auto& [tick, name] : cases) {
        SCOPED_TRACE(U8(name));
        SimPlatform sim;
        sim.AddDirectory(kTemp);
        sim.tempPath = kTemp;
        sim.tickCount = tick;
        // Room for 260 characters and the terminator.
        char16_t workDirectory[261];
        ASSERT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 0u);
        EXPECT_EQ(std::u16string(workDirectory), kTemp + name);
        EXPECT_TRUE(sim.DirectoryExists(kTemp + name));
        // Only the new directory exists below the temporary folder; the trailing backslash marks
        // it as a directory.
        EXPECT_EQ(sim.ListTree(kTemp), (std::vector<std::u16string>{name + u"\\"}));
    }
}

// A temporary path of `length` characters: "C:\", letters, and the trailing backslash.
std::u16string TempPathOfLength(std::size_t length) { return u"C:\\" + std::u16string(length - 4, u't') + u"\\"; }

// With the default six hex digits, 250 + 3 + 6 = 259 characters is accepted and 251 + 9 = 260 is
// refused.
TEST(CreateWorkDirectory, AcceptsAPathOf259AndRefuses260) {
    // "zis" and six hex digits follow the temporary path.
    {
        SimPlatform sim;
        sim.tempPath = TempPathOfLength(250);
        char16_t workDirectory[261];
        ASSERT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 0u);
        EXPECT_EQ(std::u16string(workDirectory).size(), 259u);
        EXPECT_TRUE(sim.DirectoryExists(workDirectory));
    }
    {
        SimPlatform sim;
        sim.tempPath = TempPathOfLength(251);
        char16_t workDirectory[261];
        EXPECT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 161u);
        // The refusal comes before any directory call, so not even the missing temporary folder is
        // made.
        EXPECT_EQ(Calls(sim, "SHCreateDirectoryExW"), 0);
        EXPECT_FALSE(sim.DirectoryExists(sim.tempPath));
    }
}

// A temporary path of 260 characters or more is refused with the same code as an over-long work
// path, before any directory is created and without formatting a message.
TEST(CreateWorkDirectory, TemporaryPathThatDoesNotFitItsBufferGives161) {
    for (const std::size_t length : {260u, 261u, 300u}) {
        SCOPED_TRACE(length);
        SimPlatform sim;
        sim.tempPath = TempPathOfLength(length);
        char16_t workDirectory[261];
        EXPECT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 161u);
        EXPECT_EQ(Calls(sim, "SHCreateDirectoryExW"), 0);
        EXPECT_EQ(Calls(sim, "FormatMessageW"), 0);
    }
}

// The simulator's default tick count gives the name zis1a2b3c, which already holds a file from
// another run; creation fails and the folder is neither reused nor emptied.
TEST(CreateWorkDirectory, ExistingDirectoryFailsAndIsLeftUntouched) {
    SimPlatform sim;
    sim.tempPath = kTemp;
    sim.AddFile(kTemp + u"zis1a2b3c\\other run.txt", "still here");
    char16_t workDirectory[261];
    EXPECT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 183u); // ERROR_ALREADY_EXISTS
    EXPECT_EQ(sim.FileContent(kTemp + u"zis1a2b3c\\other run.txt"), "still here");
    EXPECT_EQ(sim.ListTree(kTemp + u"zis1a2b3c"), (std::vector<std::u16string>{u"other run.txt"}));
}

// The missing temporary folder is made along with the work directory, and deleting the work tree
// leaves it in place.
TEST(CreateWorkDirectory, CreatesAMissingTemporaryDirectoryWhichRemovalLeaves) {
    SimPlatform sim;
    sim.tempPath = kTemp;
    ASSERT_FALSE(sim.DirectoryExists(kTemp));
    char16_t workDirectory[261];
    ASSERT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 0u);
    EXPECT_TRUE(sim.DirectoryExists(workDirectory));
    EXPECT_TRUE(DeleteDirectoryTree(sim, workDirectory));
    EXPECT_FALSE(sim.DirectoryExists(workDirectory));
    EXPECT_TRUE(sim.DirectoryExists(kTemp));
}

TEST(CreateWorkDirectory, ReportsThePlatformsErrorAndCreatesNothing) {
    // One failing platform call, the last error it sets (which is also the expected result), and
    // how many directory creations are attempted.
    struct Case {
        const char* label;
        PlatformCall failing;
        std::uint32_t lastError;
        int creations; // SHCreateDirectoryExW calls made
    };
    const Case cases[] = {
        {"temporary path unreadable", PlatformCall::GetTempPathW, 1450, 0},
        {"temporary folder refuses a new directory", PlatformCall::SHCreateDirectoryExW, 5, 1},
        {"path over the platform's directory limit (248 characters on Windows)", PlatformCall::SHCreateDirectoryExW,
         206, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SimPlatform sim;
        sim.tempPath = kTemp;
        sim.AddDirectory(kTemp);
        sim.FailNext(c.failing, c.lastError);
        char16_t workDirectory[261];
        EXPECT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), c.lastError);
        EXPECT_EQ(Calls(sim, "SHCreateDirectoryExW"), c.creations);
        // Whatever fails, nothing is left below the temporary folder.
        EXPECT_TRUE(sim.ListTree(kTemp).empty());
    }
}

// The DACL is protected, so entries from the temporary folder are not inherited. It holds exactly
// three entries in this order: the current user, SYSTEM and Administrators.
TEST(CreateWorkDirectory, GivesTheDirectoryAProtectedDaclForTheUserSystemAndAdministrators) {
    SimPlatform sim;
    sim.tempPath = kTemp;
    sim.AddDirectory(kTemp);
    char16_t workDirectory[261];
    ASSERT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 0u);
    const SimPlatform::Descriptor* descriptor = sim.DescriptorOf(workDirectory);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(descriptor->daclPresent);
    EXPECT_TRUE(descriptor->daclProtected);
    // Full control, passed on to every file (object) and folder (container) made inside.
    const std::uint8_t inherited = 0x1 | 0x2;
    const std::uint32_t fileAllAccess = 0x1F01FF;
    EXPECT_EQ(descriptor->dacl,
              (std::vector<SimPlatform::Ace>{{inherited, fileAllAccess, sim.userSid},
                                             {inherited, fileAllAccess, SimPlatform::kSystemSid},
                                             {inherited, fileAllAccess, SimPlatform::kAdministratorsSid}}));
    EXPECT_EQ(sim.OpenHandles(), 0); // the token is closed
}

// One step of building the security descriptor, how many calls of it pass before it fails, the
// last error it sets, and the result expected.
struct BuildFailure {
    PlatformCall operation;
    int succeedingCalls; // calls of the same operation that pass before the failing one
    std::uint32_t error;
    std::uint32_t result;
};

// Every step runs before the directory is created, since no case reaches SHCreateDirectoryExW. A
// step that fails with last error 0 still gives the fixed nonzero result 0x80004005, so a failure
// never reads as success. The second CreateWellKnownSid call builds the Administrators SID, and
// the three AddAccessAllowedAceEx calls add the user, SYSTEM and Administrators in that order.
TEST(CreateWorkDirectory, EachDescriptorStepThatFailsEndsWithItsErrorAndCreatesNothing) {
    const BuildFailure cases[] = {
        {PlatformCall::OpenProcessToken, 0, 5, 5},
        {PlatformCall::OpenProcessToken, 0, 0, 0x80004005u},
        {PlatformCall::GetTokenInformation, 0, 122, 122},
        {PlatformCall::GetTokenInformation, 0, 0, 0x80004005u},
        {PlatformCall::CreateWellKnownSid, 0, 87, 87},     // SYSTEM
        {PlatformCall::CreateWellKnownSid, 1, 1337, 1337}, // Administrators
        {PlatformCall::CreateWellKnownSid, 1, 0, 0x80004005u},
        {PlatformCall::InitializeAcl, 0, 1336, 1336},
        {PlatformCall::InitializeAcl, 0, 0, 0x80004005u},
        {PlatformCall::AddAccessAllowedAceEx, 0, 1344, 1344}, // the user's entry
        {PlatformCall::AddAccessAllowedAceEx, 1, 1337, 1337}, // SYSTEM's
        {PlatformCall::AddAccessAllowedAceEx, 2, 8, 8},       // Administrators'
        {PlatformCall::AddAccessAllowedAceEx, 2, 0, 0x80004005u},
        {PlatformCall::InitializeSecurityDescriptor, 0, 1338, 1338},
        {PlatformCall::InitializeSecurityDescriptor, 0, 0, 0x80004005u},
        {PlatformCall::SetSecurityDescriptorDacl, 0, 1336, 1336},
        {PlatformCall::SetSecurityDescriptorDacl, 0, 0, 0x80004005u},
        {PlatformCall::SetSecurityDescriptorControl, 0, 87, 87},
        {PlatformCall::SetSecurityDescriptorControl, 0, 0, 0x80004005u},
    };
    for (const BuildFailure& c : cases) {
        SCOPED_TRACE("call " + std::to_string(static_cast<int>(c.operation)) + " after " +
                     std::to_string(c.succeedingCalls) + ", error " + std::to_string(c.error));
        SimPlatform sim;
        sim.tempPath = kTemp;
        sim.AddDirectory(kTemp);
        sim.FailNext(c.operation, c.error, c.succeedingCalls); // an unfired failure fails the test
        char16_t workDirectory[261];
        EXPECT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), c.result);
        EXPECT_EQ(Calls(sim, "SHCreateDirectoryExW"), 0);
        EXPECT_TRUE(sim.ListTree(kTemp).empty());
        // Handles opened before the failing step, such as the token, are closed too.
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
}

// Covers both the work directory itself and a folder made inside it later, against folder and file
// creation by another user.
TEST(CreateWorkDirectory, AnotherUserCannotPlantAnythingInsideOnceItExists) {
    SimPlatform sim;
    sim.tempPath = kTemp;
    sim.AddDirectory(kTemp);
    // The shared temporary folder lets every user create: the model's starting point.
    ASSERT_TRUE(sim.CreateAsOtherUser(kTemp + u"neighbour", true));
    char16_t workDirectory[261];
    ASSERT_EQ(Value(CreateWorkDirectory(sim, workDirectory)), 0u);
    const std::u16string work = workDirectory;
    EXPECT_FALSE(sim.CreateAsOtherUser(work + u"\\" ZELVOR_VERSION_FOLDER, true));
    EXPECT_FALSE(sim.CreateAsOtherUser(work + u"\\version.dll", false));
    // Folders the stub makes inside take the entries it passes on: still closed to others.
    sim.AddDirectory(work + u"\\" ZELVOR_VERSION_FOLDER);
    EXPECT_FALSE(sim.CreateAsOtherUser(work + u"\\" ZELVOR_VERSION_FOLDER "\\version.dll", false));
    // Only the folder made as the current user remains; the refused creations left nothing.
    EXPECT_EQ(sim.ListTree(work), (std::vector<std::u16string>{u"" ZELVOR_VERSION_FOLDER "\\"}));
}

// Each refused path returns false before SHFileOperationW is called, so neither the work file nor
// the 260-character directory is touched; null is handled the same way.
TEST(DeleteDirectoryTree, RefusesPathsItMustNotTouch) {
    const std::u16string work = kTemp + u"zis1a2b3c";
    // 3 + 257 = 260 characters, one past the longest accepted path, and present on disk so a
    // deletion attempt would show.
    const std::u16string long260 = u"C:\\" + std::u16string(257, u'x');
    const std::pair<const char*, std::u16string> cases[] = {
        {"empty", u""},
        {"260 characters", long260},
        {"300 characters", u"C:\\" + std::u16string(297, u'x')},
        {"trailing backslash", work + u"\\"},
        {"drive root", u"C:\\"},
    };
    for (const auto& [label, path] : cases) {
        SCOPED_TRACE(label);
        SimPlatform sim;
        sim.AddFile(work + u"\\file.txt", "x");
        sim.AddDirectory(long260);
        EXPECT_FALSE(DeleteDirectoryTree(sim, path.c_str()));
        EXPECT_EQ(Calls(sim, "SHFileOperationW"), 0);
        EXPECT_TRUE(sim.FileExists(work + u"\\file.txt"));
        EXPECT_TRUE(sim.DirectoryExists(long260));
    }
    SimPlatform sim;
    EXPECT_FALSE(DeleteDirectoryTree(sim, nullptr));
    EXPECT_EQ(Calls(sim, "SHFileOperationW"), 0);
}

// A neighbour whose name starts with the same characters, zis1a2b3c0, must survive, so the
// deletion covers exactly the given directory and not a name prefix.
TEST(DeleteDirectoryTree, DeletesTheWholeTreeSilentlyAndNothingBeside) {
    SimPlatform sim;
    const std::u16string work = kTemp + u"zis1a2b3c";
    sim.AddFile(work + u"\\" ZELVOR_VERSION_FOLDER "\\HTML\\ui.css", "css");
    sim.AddFile(work + u"\\ZelvorUpdater.exe", "exe");
    sim.AddFile(kTemp + u"zis1a2b3c0\\neighbour.txt", "n");
    EXPECT_TRUE(DeleteDirectoryTree(sim, work.c_str()));
    EXPECT_FALSE(sim.DirectoryExists(work));
    EXPECT_EQ(sim.ListTree(kTemp), (std::vector<std::u16string>{u"zis1a2b3c0\\", u"zis1a2b3c0\\neighbour.txt"}));
    // Exactly one shell deletion is made, with the flags value 0x0414.
    EXPECT_EQ(sim.deleteFlags, (std::vector<std::uint16_t>{0x0414}));
}

TEST(DeleteDirectoryTree, AcceptsAPathOf259Characters) {
    SimPlatform sim;
    // 3 + 256 = 259 characters, the longest path accepted.
    const std::u16string path = u"C:\\" + std::u16string(256, u'x');
    ASSERT_EQ(path.size(), 259u);
    sim.AddDirectory(path);
    EXPECT_TRUE(DeleteDirectoryTree(sim, path.c_str()));
    EXPECT_FALSE(sim.DirectoryExists(path));
}

TEST(DeleteDirectoryTree, ShellFailureGivesFalse) {
    SimPlatform sim;
    // A directory that does not exist gives false.
    EXPECT_FALSE(DeleteDirectoryTree(sim, (kTemp + u"zis0").c_str())); // missing
    sim.AddDirectory(kTemp + u"zis0");
    // A shell deletion failing with 0x78 gives false and leaves the directory in place.
    sim.FailNext(PlatformCall::SHFileOperationW, 0x78);
    EXPECT_FALSE(DeleteDirectoryTree(sim, (kTemp + u"zis0").c_str()));
    EXPECT_TRUE(sim.DirectoryExists(kTemp + u"zis0"));
}

} // namespace
