// Tests of extraction over the simulated platform: records into the work directory, skips, stops and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payload/ExtractPayload.h"
#include "payload/ExtractRecord.h"
#include "tests/payload/RecordBytes.h"
#include "tests/sim/SimPlatform.h"
#include "payload/SuiteNames.h"

namespace {

// Its length, 41 characters, fixes the name limit checked in
// RefusesAFileWhosePathWouldPassTheLimit.
const std::u16string kWork = u"C:\\Users\\zoe\\AppData\\Local\\Temp\\zis1a2b3c";
const std::u16string kStub = u"C:\\Users\\zoe\\Downloads\\ZelvorInstaller.exe";
const std::u16string kStartDirectory = u"C:\\Users\\zoe\\Downloads";

using Tree = std::vector<std::u16string>;

// A stub with RCDATA resources, an empty work directory and a starting current directory.
class Scene {
  public:
    // The current directory starts elsewhere than the work directory, so ExpectCleanEnd can see
    // that extraction put it back.
    Scene() {
        sim.currentDirectory = kStartDirectory;
        sim.AddDirectory(kStartDirectory);
        sim.AddDirectory(kWork);
        sim.modulePath = kStub;
    }

    // Registers the stub with these RCDATA resources (id -> bytes); none at all when `rcdata` is empty.
    void Payload(const std::map<std::uint16_t, std::string>& rcdata, std::set<std::uint16_t> unlockable = {}) {
        SimPlatform::Module module;
        if (!rcdata.empty()) {
            // Type 10 holds the records. Leaving it out entirely is what
            // StubWithoutRcdataFailsWithTheEnumerationsError relies on.
            module.resources[10] = rcdata;
        }
        module.resources[3][1] = "icon"; // other types are never visited
        // Ids in `unlockable` exist but cannot be locked. SkipsAResourceWithoutAnAddress shows
        // such a resource is passed over.
        module.unlockable = std::move(unlockable);
        sim.AddModule(kStub, module);
    }

    // The running image is the stub registered at its path.
    ResultCode Extract() { return ExtractPayload(sim, kWork.c_str(), sim.instance); }

    // The simulated file system lists names in lower case, as it compares them.
    Tree WorkTree() const { return sim.ListTree(kWork); }
    // Mixed-case paths such as "HTML" still find files, since the simulated file system compares
    // names without case.
    std::string Content(const std::u16string& relative) const { return sim.FileContent(kWork + u"\\" + relative); }

    // What must hold after every call: current directory back, module released, nothing left open.
    void ExpectCleanEnd() {
        EXPECT_EQ(sim.currentDirectory, kStartDirectory);
        EXPECT_EQ(sim.OpenHandles(), 0);
    }

    // Public so tests can inject failures and extra folders between Payload and Extract.
    SimPlatform sim;
};

// Non-records are skipped: 1002 has no magic and 1006 is one byte short of it. The tree lists
// folders with a trailing backslash and ".\\" names at the top.
TEST(ExtractPayload, WritesEveryRecordAndSkipsResourcesWithoutMagic) {
    Scene scene;
    scene.Payload({
        {1001, RecordBytes(ZELVOR_VERSION_FOLDER "\\HTML\\ui.css", "body{}")},
        {1002, "this resource is not a record"},
        {1003, RecordBytes(".\\ZelvorUpdater.exe", "updater")},
        {1004, RecordBytes(ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", "setup", 2, 0x1234, 99)},
        {1005, RecordBytes("empty.txt", "")},
        {1006, "zRE"},
    });
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.WorkTree(),
              (Tree{u"" ZELVOR_VERSION_FOLDER "\\", u"" ZELVOR_VERSION_FOLDER "\\html\\",
                    u"" ZELVOR_VERSION_FOLDER "\\html\\ui.css", u"" ZELVOR_VERSION_FOLDER "\\zelvorupdatersetup.exe",
                    u"empty.txt", u"zelvorupdater.exe"}));
    EXPECT_EQ(scene.Content(u"" ZELVOR_VERSION_FOLDER "\\HTML\\ui.css"), "body{}");
    EXPECT_EQ(scene.Content(u"ZelvorUpdater.exe"), "updater");
    EXPECT_EQ(scene.Content(u"" ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe"), "setup");
    EXPECT_EQ(scene.Content(u"empty.txt"), "");
    scene.ExpectCleanEnd();
}

// A payload that holds no record at all still counts as success.
TEST(ExtractPayload, OnlyNonRecordsExtractNothingAndSucceed) {
    Scene scene;
    scene.Payload({{1001, "MZ not a record"}, {1002, ""}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_TRUE(scene.WorkTree().empty());
    scene.ExpectCleanEnd();
}

// The unlockable 1002 is skipped and extraction goes on to 1003.
TEST(ExtractPayload, SkipsAResourceWithoutAnAddress) {
    Scene scene;
    scene.Payload(
        {{1001, RecordBytes("a.txt", "a")}, {1002, RecordBytes("b.txt", "b")}, {1003, RecordBytes("c.txt", "c")}},
        {1002});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.WorkTree(), (Tree{u"a.txt", u"c.txt"}));
    scene.ExpectCleanEnd();
}

// Ids are written in increasing order. The later content is shorter, so getting exactly "second"
// shows the file is truncated and not overwritten in place.
TEST(ExtractPayload, DuplicateNamesLeaveTheHigherId) {
    Scene scene;
    scene.Payload(
        {{1001, RecordBytes("dir\\same.txt", "first, and longer")}, {1002, RecordBytes("dir\\same.txt", "second")}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.Content(u"dir\\same.txt"), "second");
    scene.ExpectCleanEnd();
}

TEST(ExtractPayload, DotFolderAndBareNameLandAtTheTop) {
    Scene scene;
    scene.Payload(
        {{1001, RecordBytes("ZelvorUpdater.exe", "bare")}, {1002, RecordBytes(".\\ZelvorUpdater.exe", "dotted")}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.WorkTree(), (Tree{u"zelvorupdater.exe"}));
    EXPECT_EQ(scene.Content(u"ZelvorUpdater.exe"), "dotted");
    scene.ExpectCleanEnd();
}

// The shared folders a and a\b are made by the first record and reused by the second without
// error.
TEST(ExtractPayload, MakesNestedFoldersFromTheNameAlone) {
    Scene scene;
    scene.Payload({{1001, RecordBytes("a\\b\\c\\d.txt", "deep")}, {1002, RecordBytes("a\\b\\e.txt", "shared")}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.WorkTree(), (Tree{u"a\\", u"a\\b\\", u"a\\b\\c\\", u"a\\b\\c\\d.txt", u"a\\b\\e.txt"}));
    scene.ExpectCleanEnd();
}

// A failure that stops the extraction at record 1002: record 1001 (when there is one) stays, 1003 is not written.
struct StopCase {
    const char* label;
    std::function<void(SimPlatform&)> arrange;
    std::string stoppingRecord;
    std::uint32_t result;
    bool firstRecord; // whether record 1001 "a.txt" comes before it
    Tree tree;
};

// Failures injected with FailNext hit the next call of that kind. The write and create cases
// therefore have no a.txt, which would otherwise take the failure. Injected Win32 codes come back
// with 0x8007 above them: 112 (0x70) gives 0x80070070. Malformed records all give 0x8007000D, 13
// being the value ExtractRecord stores in state.error. In the "past its resource" case the header
// claims 10 data bytes after a 5-byte name but only 5 follow. The long name gives 41 + 1 + 240 =
// 282 characters.
TEST(ExtractPayload, StopsAtTheFirstRecordThatCannotBeWrittenAndReportsItsOwnError) {
    const StopCase cases[] = {
        {"name naming an existing folder", [](SimPlatform& s) { s.AddDirectory(kWork + u"\\taken"); },
         RecordBytes("taken", "x"), 0x80070005u /* access denied */, true, Tree{u"a.txt", u"taken\\"}},
        {"write fails on a full disk: the file is deleted",
         [](SimPlatform& s) { s.FailNext(PlatformCall::WriteFile, 112); }, RecordBytes("w.bin", "data"), 0x80070070u,
         false, Tree{}},
        {"creation fails", [](SimPlatform& s) { s.FailNext(PlatformCall::CreateFileA, 32); },
         RecordBytes("c.bin", "data"), 0x80070020u, false, Tree{}},
        {"folder cannot be made", [](SimPlatform& s) { s.FailNext(PlatformCall::SHCreateDirectoryExW, 5); },
         RecordBytes("sub\\c.bin", "data"), 0x80070003u /* path not found */, true, Tree{u"a.txt"}},
        {"full path over the limit", nullptr, RecordBytes(std::string(240, 'n'), "data"), 0x800700CEu, true,
         Tree{u"a.txt"}},
        {"record reaching past its resource", nullptr, RecordHeader("zRES", 1, 0, 0, 10, 5) + "x.txt" + "short",
         0x8007000Du, true, Tree{u"a.txt"}},
        {"name leaving the work directory", nullptr, RecordBytes("..\\outside.txt", "data"), 0x8007000Du, true,
         Tree{u"a.txt"}},
        {"name with a byte above 0x7F", nullptr, RecordBytes("caf\xE9.txt", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
        // Names Windows treats specially: nothing is made for them, not even their folders.
        {"device name in a folder", nullptr, RecordBytes("sub\\nul.txt", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
        {"device name as a folder", nullptr, RecordBytes("LPT1\\x.dll", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
        {"trailing dot", nullptr, RecordBytes("setup.exe.", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
        {"wildcard", nullptr, RecordBytes("sub\\*.txt", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
        {"control character", nullptr, RecordBytes("a\tb.txt", "data"), 0x8007000Du, true, Tree{u"a.txt"}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Scene per case, so an injected failure or an added folder does not carry into
        // the next case.
        Scene scene;
        std::map<std::uint16_t, std::string> rcdata;
        if (c.firstRecord) {
            rcdata[1001] = RecordBytes("a.txt", "abcd");
        }
        rcdata[1002] = c.stoppingRecord;
        rcdata[1003] = RecordBytes("after.txt", "never written");
        scene.Payload(rcdata);
        // Arranged after Payload and before Extract, so the failure lands on a call made during
        // extraction and not during set-up.
        if (c.arrange) {
            c.arrange(scene.sim);
        }
        EXPECT_EQ(Value(scene.Extract()), c.result);
        EXPECT_EQ(scene.WorkTree(), c.tree);
        if (c.firstRecord) {
            EXPECT_EQ(scene.Content(u"a.txt"), "abcd");
        }
        scene.ExpectCleanEnd();
    }
}

// A 100-byte write fails. The file is gone afterwards, but the folder made for it stays.
TEST(ExtractPayload, DeletesThePartialFileByTheSameName) {
    Scene scene;
    scene.Payload({{1001, RecordBytes("dir\\partial.bin", std::string(100, 'p'))}});
    scene.sim.FailNext(PlatformCall::WriteFile, 112);
    EXPECT_EQ(Value(scene.Extract()), 0x80070070u);
    EXPECT_FALSE(scene.sim.FileExists(kWork + u"\\dir\\partial.bin"));
    EXPECT_TRUE(scene.sim.DirectoryExists(kWork + u"\\dir"));
    const auto& calls = scene.sim.calls;
    // Each search starts where the previous match was found, so this checks the order WriteFile,
    // then CloseHandle, then DeleteFileA.
    const auto written = std::find(calls.begin(), calls.end(), "WriteFile");
    const auto closed = std::find(written, calls.end(), "CloseHandle");
    EXPECT_NE(std::find(closed, calls.end(), "DeleteFileA"), calls.end()) << "closed, then deleted";
    scene.ExpectCleanEnd();
}

// A file that lay in the work directory before the run is emptied and written again.
TEST(ExtractPayload, ReplacesAFileThatExistsAlready) {
    Scene scene;
    scene.sim.AddFile(kWork + u"\\a.txt", "x");
    scene.Payload({{1001, RecordBytes("a.txt", "abcd")}, {1002, RecordBytes("b.txt", "efgh")}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.Content(u"a.txt"), "abcd");
    EXPECT_EQ(scene.Content(u"b.txt"), "efgh");
    scene.ExpectCleanEnd();
}

struct EarlyFailureCase {
    const char* label;
    std::function<void(SimPlatform&)> arrange;
    std::uint32_t result;
};

// Codes 5 and 3 come back as 0x80070005 and 0x80070003.
TEST(ExtractPayload, FailuresBeforeTheEnumerationChangeNothing) {
    const EarlyFailureCase cases[] = {
        {"current directory unreadable", [](SimPlatform& s) { s.FailNext(PlatformCall::GetCurrentDirectoryW, 5); },
         0x80070005u},
        {"work directory cannot be made current",
         [](SimPlatform& s) { s.FailNext(PlatformCall::SetCurrentDirectoryW, 3); }, 0x80070003u},
    };
    for (const EarlyFailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        scene.Payload({{1001, RecordBytes("a.txt", "a")}});
        c.arrange(scene.sim);
        EXPECT_EQ(Value(scene.Extract()), c.result);
        EXPECT_FALSE(scene.sim.FileExists(kWork + u"\\a.txt"));
        // No enumeration call at all proves the failure came before any resource was read.
        EXPECT_EQ(std::count(scene.sim.calls.begin(), scene.sim.calls.end(), "EnumResourceNamesW"), 0);
        scene.ExpectCleanEnd();
    }
}

// The module registered at the stub path holds different and extra records. Getting only the
// running image's setup.exe, with no LoadLibraryExW call, shows the file at the path is never
// loaded.
TEST(ExtractPayload, ReadsTheRunningImageNotTheFileNowAtItsPath) {
    Scene scene;
    // The image the process started from, then another file put at its path while it runs.
    SimPlatform::Module running;
    running.resources[10][1001] = RecordBytes("setup.exe", "signed setup");
    scene.sim.runningImage = running;
    scene.Payload({{1001, RecordBytes("setup.exe", "planted setup")}, {1002, RecordBytes("extra.dll", "planted")}});
    EXPECT_EQ(Value(scene.Extract()), 0u);
    EXPECT_EQ(scene.WorkTree(), (Tree{u"setup.exe"}));
    EXPECT_EQ(scene.Content(u"setup.exe"), "signed setup");
    EXPECT_EQ(std::count(scene.sim.calls.begin(), scene.sim.calls.end(), "LoadLibraryExW"), 0);
    scene.ExpectCleanEnd();
}

// The work directory is never created, so making it current fails with code 2. Nothing may land in
// the starting directory instead.
TEST(ExtractPayload, MissingWorkDirectoryFailsBeforeWritingAnything) {
    SimPlatform sim;
    sim.currentDirectory = kStartDirectory;
    sim.AddDirectory(kStartDirectory);
    SimPlatform::Module module;
    module.resources[10][1001] = RecordBytes("a.txt", "a");
    sim.AddModule(kStub, module);
    sim.modulePath = kStub;
    EXPECT_EQ(Value(ExtractPayload(sim, kWork.c_str(), sim.instance)), 0x80070002u);
    EXPECT_FALSE(sim.FileExists(kStartDirectory + u"\\a.txt"));
    EXPECT_EQ(sim.currentDirectory, kStartDirectory);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// The enumeration's own error is returned rather than success with nothing written.
TEST(ExtractPayload, StubWithoutRcdataFailsWithTheEnumerationsError) {
    Scene scene;
    scene.Payload({});
    EXPECT_EQ(Value(scene.Extract()), 0x80070715u); // ERROR_RESOURCE_TYPE_NOT_FOUND
    EXPECT_TRUE(scene.WorkTree().empty());
    scene.ExpectCleanEnd();
}

// Code 8 is returned as 0x80070008, and the current directory and handles are still restored.
TEST(ExtractPayload, EnumerationFailureIsReportedAndCleanedUp) {
    Scene scene;
    scene.Payload({{1001, RecordBytes("a.txt", "a")}});
    scene.sim.FailNext(PlatformCall::EnumResourceNamesW, 8);
    EXPECT_EQ(Value(scene.Extract()), 0x80070008u);
    scene.ExpectCleanEnd();
}

// In the failing pass, record "dir" (empty data) names a folder that already exists, which stops
// the extraction.
TEST(ExtractPayload, RestoresTheCurrentDirectoryItSaved) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "after a failure" : "after success");
        Scene scene;
        // Another starting directory, to show that the saved one comes back and not a fixed value.
        scene.sim.AddDirectory(u"D:\\elsewhere");
        scene.sim.currentDirectory = u"D:\\elsewhere";
        scene.Payload({{1001, RecordBytes("a.txt", "a")}, {1002, RecordBytes("dir", "")}});
        if (fails) {
            scene.sim.AddDirectory(kWork + u"\\dir");
        }
        EXPECT_EQ(IsNegative(scene.Extract()), fails);
        EXPECT_EQ(scene.sim.currentDirectory, u"D:\\elsewhere");
        EXPECT_EQ(scene.sim.OpenHandles(), 0);
    }
}

// ExtractRecord writes relative to the current directory, here C:\w. A bad record returns false
// whether or not a context is given, and only with one does it record error 13. The library handle
// must be freed for OpenHandles to reach 0.
TEST(ExtractRecord, WithoutContextStopsAllTheSame) {
    SimPlatform sim;
    sim.AddDirectory(u"C:\\w");
    sim.currentDirectory = u"C:\\w";
    SimPlatform::Module module;
    module.resources[10][1001] = RecordHeader("zRES", 1, 0, 0, 100, 1) + "a";
    module.resources[10][1002] = RecordBytes("b.txt", "b");
    sim.AddModule(u"C:\\stub.exe", module);
    const ModuleHandle handle = sim.LoadLibraryExW(u"C:\\stub.exe", nullptr, 2);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(ExtractRecord(sim, handle, 10, 1001, 0));
    EXPECT_TRUE(ExtractRecord(sim, handle, 10, 1002, 0));
    EXPECT_EQ(sim.FileContent(u"C:\\w\\b.txt"), "b");

    ExtractionState state;
    EXPECT_FALSE(ExtractRecord(sim, handle, 10, 1001, reinterpret_cast<std::intptr_t>(&state)));
    EXPECT_EQ(state.error, 13u);
    // A resource that cannot be found is skipped.
    EXPECT_TRUE(ExtractRecord(sim, handle, 10, 1999, reinterpret_cast<std::intptr_t>(&state)));
    (void)sim.FreeLibrary(handle);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// Each byte is zero-extended, so 0xE9 becomes U+00E9 and not a negative value. The count excludes
// the terminator.
TEST(WidenBytes, WidensEachByteToTheSameValue) {
    char16_t out[8];
    EXPECT_EQ(WidenBytes("a\\\x7F\x80\xE9\xFF", out, 8), 6u);
    EXPECT_EQ(std::u16string(out), (std::u16string{u'a', u'\\', 0x7F, 0x80, 0xE9, 0xFF}));
    EXPECT_EQ(WidenBytes("", out, 8), 0u);
    EXPECT_EQ(out[0], 0);
    // Seven bytes and the terminator fill the buffer; eight do not fit.
    EXPECT_EQ(WidenBytes("1234567", out, 8), 7u);
    EXPECT_EQ(WidenBytes("12345678", out, 8), 0u);
    EXPECT_EQ(out[0], 0);
}

// A bare name also yields 0, so 0 alone does not distinguish an overflowing buffer from a name
// without a folder.
TEST(DirectoryPart, IsTheTextBeforeTheLastBackslash) {
    SimPlatform sim;
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"" ZELVOR_VERSION_FOLDER "\\HTML\\ui.css", u"" ZELVOR_VERSION_FOLDER "\\HTML"},
        {u".\\ZelvorUpdater.exe", u"."},
        {u"ZelvorUpdater.exe", u""},
        {u"a\\b", u"a"},
    };
    for (const auto& [name, expected] : cases) {
        char16_t out[260];
        EXPECT_EQ(DirectoryPart(sim, name.c_str(), out, 260), expected.size());
        EXPECT_EQ(std::u16string(out), expected);
    }
    char16_t small[4];
    EXPECT_EQ(DirectoryPart(sim, u"abc\\d", small, 4), 0u);
    EXPECT_EQ(small[0], 0);
}

} // namespace

namespace {

// Full paths of extracted files stay within 259 characters even where the file system would take more:
// the shell could not delete a longer path with the tree.
TEST(ExtractPayload, RefusesAFileWhosePathWouldPassTheLimit) {
    struct Case {
        std::size_t nameLength;
        std::uint32_t result;
    };
    // kWork has 41 characters: with the backslash, names of up to 217 bytes fit in 259.
    ASSERT_EQ(kWork.size(), 41u);
    // 41 + 1 + 217 = 259 characters fits; 218 reaches 260 and is refused with 0x800700CE.
    for (const Case c : {Case{217, 0}, Case{218, 0x800700CEu}}) {
        Scene scene;
        scene.Payload({{1001, RecordBytes("a.txt", "first")},
                       {1002, RecordBytes("d\\" + std::string(c.nameLength - 2, 'n'), "long")},
                       {1003, RecordBytes("z.txt", "last")}});
        EXPECT_EQ(Value(scene.Extract()), c.result) << c.nameLength;
        EXPECT_EQ(scene.WorkTree().size(), c.result == 0 ? 4u : 1u) << "nothing is made for the refused record";
        scene.ExpectCleanEnd();
    }
}

} // namespace
