// The whole run over the simulated platform: every outcome row and every way a run ends.
#include <gtest/gtest.h>

#include <optional>

#include "payload/PayloadRecord.h"
#include "res/resource.h"
#include "stub/BootstrapMain.h"
#include "tests/sim/SimPlatform.h"
#include "payload/SuiteNames.h"

namespace {

// The simulated temporary directory that the work directory is made in.
const std::u16string kTemp = u"C:\\Users\\zoe\\AppData\\Local\\Temp\\";
// The work directory is the temp path plus "zis" and the tick count in hex, 41 characters in all.
const std::u16string kWork = kTemp + u"zis1a2b3c"; // tick count 0x1a2b3c
// The setup lies in the version folder below the work directory. The updater lies at its root.
const std::u16string kSetup = kWork + u"\\" ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe";
const std::u16string kUpdater = kWork + u"\\ZelvorUpdater.exe";
// The error box text before formatting: %1!x! is replaced by the code in lower-case hex, as
// ExpectErrorBox does below.
const std::u16string kEnglishFailed =
    u"The installation can't continue (error code = 0x%1!x!).\n You can go back to the web site and try again.";

// Builds one payload record named `name` with flag value 0 and returns its bytes as a string to
// store as a resource. A failure to build is reported but does not stop the test.
std::string Record(const std::string& name, const std::string& data) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(WritePayloadRecord(name, 0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out));
    return std::string(out.begin(), out.end());
}

// Lower-case hex without leading zeros. The do-while writes "0" for a value of 0, and 1223 gives
// "4c7".
std::u16string Hex(std::uint32_t value) {
    const char* digits = "0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(digits[value & 0xF]));
        value >>= 4;
    } while (value != 0);
    return out;
}

// The error box with `box` in its text, exactly one, as the run shows it; or no box at all.
void ExpectErrorBox(const SimPlatform& platform, std::optional<std::uint32_t> box) {
    if (!box) {
        EXPECT_TRUE(platform.boxes.empty());
        return;
    }
    ASSERT_EQ(platform.boxes.size(), 1u);
    std::u16string text = kEnglishFailed;
    text.replace(text.find(u"%1!x!"), 5, Hex(*box));
    EXPECT_EQ(platform.boxes[0].text, text);
    EXPECT_EQ(platform.boxes[0].caption, u"Zelvor Updater");
    EXPECT_EQ(platform.boxes[0].flags, 0u);
    EXPECT_EQ(platform.boxes[0].owner, nullptr);
}

// A stub with its string table and a payload of the two programs, on Windows 7.
struct Stub {
    SimPlatform platform;
    // The two records are stored as resources 1001 and 1002 of type 10. Their names place the
    // setup in the version folder and the updater in the work directory itself.
    Stub() {
        platform.strings = {{IDS_BOX_CAPTION, u"Zelvor Updater"},
                            {IDS_INSTALL_FAILED, kEnglishFailed},
                            {IDS_UNSUPPORTED_VERSION, u"Zelvor Pack is not supported on this version of Windows."}};
        SimPlatform::Module module;
        module.resources[10][1001] = Record(ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", "setup program");
        module.resources[10][1002] = Record(".\\ZelvorUpdater.exe", "updater program");
        platform.AddModule(platform.modulePath, module);
        platform.tempPath = kTemp;
        // The temp directory must exist in the simulation before a run can make its work directory
        // there.
        platform.AddDirectory(kTemp);
    }
    // Runs the stub's main entry against the simulated platform with `tail` as its command line
    // and returns the run's exit code.
    std::uint32_t Run(const std::u16string& tail) { return BootstrapMain(platform, platform.instance, tail.c_str()); }
};

constexpr auto Exits = SimPlatform::ChildOutcome::Exits;
constexpr auto StartFails = SimPlatform::ChildOutcome::StartFails;
constexpr auto Outlives = SimPlatform::ChildOutcome::Outlives;

struct ExpectedRun {
    const std::u16string* program;
    std::u16string line; // "<W>" stands for the work directory
    // A limit of 0xFFFFFFFF means waited for without a time limit. Other limits are in
    // milliseconds: 60000 is the minute and 3600000 the hour that the row names speak of.
    std::uint32_t limit; // the time limit it was waited for with; 0: its start failed, nothing was waited for
};

struct RowCase {
    const char* name;
    std::u16string tail;
    // A child queued here is consumed by the run that starts this path. Without one the file runs
    // and exits with 0.
    std::optional<SimPlatform::ChildOutcome> setup; // none: nothing queued (the extracted file runs, exit 0)
    std::optional<SimPlatform::ChildOutcome> updater;
    std::uint32_t exitCode;
    std::vector<ExpectedRun> runs;
    bool kept;                        // the work directory outlives the run
    std::optional<std::uint32_t> box; // the error box with this code
};

// Replaces only the first "<W>", which is enough since each expected line holds at most one.
std::u16string Expand(std::u16string line) {
    const std::size_t at = line.find(u"<W>");
    if (at != std::u16string::npos) {
        line.replace(at, 3, kWork);
    }
    return line;
}

// Lets GoogleTest print a row by its name in failure messages.
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class OutcomeRows : public testing::TestWithParam<RowCase> {};

// Checks what every row shares: each child ran with the work directory as its current directory; a
// kept directory still holds both programs; the window is destroyed exactly once; no handles stay
// open; and the current directory ends as this path.
TEST_P(OutcomeRows, EndAsTheTablesSay) {
    const RowCase& c = GetParam();
    Stub stub;
    if (c.setup) {
        stub.platform.QueueChild(kSetup, *c.setup);
    }
    if (c.updater) {
        stub.platform.QueueChild(kUpdater, *c.updater);
    }
    EXPECT_EQ(stub.Run(c.tail), c.exitCode);

    // ASSERT so the loop below never indexes past the runs that actually happened.
    ASSERT_EQ(stub.platform.runs.size(), c.runs.size());
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        const SimPlatform::ChildRun& run = stub.platform.runs[i];
        EXPECT_EQ(run.file, *c.runs[i].program) << i;
        EXPECT_EQ(U8(run.parameters), U8(Expand(c.runs[i].line))) << i;
        EXPECT_EQ(run.directory, kWork) << i;
        EXPECT_EQ(run.waitLimit, c.runs[i].limit) << i;
    }
    EXPECT_EQ(stub.platform.DirectoryExists(kWork), c.kept);
    if (c.kept) {
        EXPECT_TRUE(stub.platform.FileExists(kSetup));
        EXPECT_TRUE(stub.platform.FileExists(kUpdater));
    }
    ExpectErrorBox(stub.platform, c.box);
    EXPECT_EQ(stub.platform.windowsDestroyed, 1);
    EXPECT_EQ(stub.platform.OpenHandles(), 0);
    EXPECT_EQ(stub.platform.currentDirectory, u"C:\\Users\\zoe\\Downloads");
}

// The updater's hand-off line carries the work directory in quotes.
const std::u16string kTrampoline = u"-trampoline -t \"<W>\"";
const std::u16string kReport = u"-call -error -2143158244";
// 2060 characters: the setup line "-install -extra " plus this, 2076 characters, still fits. The
// trampoline line carries 66 more characters before the tag, and the report line carries the tag
// too, so those two are refused.
const std::u16string k2060(2060, u'e');

INSTANTIATE_TEST_SUITE_P(
    BootstrapMain, OutcomeRows,
    testing::Values(
        // The start of the setup was cancelled: the updater hears of it, waited for without a time limit.
        RowCase{.name = "CancelledSetupReportedToTheUpdaterNoBox",
                .tail = u"",
                .setup = StartFails(1223),
                .updater = Exits(0),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install", 0}, {&kUpdater, kReport, 0xFFFFFFFFu}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "CancelledSetupReportFailsBox",
                .tail = u"",
                .setup = StartFails(1223),
                .updater = StartFails(2),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install", 0}, {&kUpdater, kReport, 0}},
                .kept = false,
                .box = 0x4c7u},
        RowCase{.name = "CancelledSetupReportWaitedForWithoutLimit",
                .tail = u"",
                .setup = StartFails(1223),
                .updater = Outlives(),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install", 0}, {&kUpdater, kReport, 0xFFFFFFFFu}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "CancelledSetupReportFailsHiddenNoBox",
                .tail = u"-hidden",
                .setup = StartFails(1223),
                .updater = StartFails(2),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install -hidden", 0}, {&kUpdater, kReport, 0}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "CancelledSetupReportInAuModeCarriesTheTagValue",
                .tail = u"-au -tag=abc",
                .setup = StartFails(1223),
                .updater = StartFails(2),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install -silent  ", 0}, {&kUpdater, u"-call -extra abc -error -2143158244", 0}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "CancelledSetupReportLineTooLongIsNotRun",
                .tail = u"-tag=" + k2060,
                .setup = StartFails(1223),
                .updater = std::nullopt,
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install -extra " + k2060, 0}},
                .kept = false,
                .box = 0x4c7u},
        // Any other failure to start or to wait for the setup.
        RowCase{.name = "SetupOutlivesItsLimit",
                .tail = u"",
                .setup = Outlives(),
                .updater = std::nullopt,
                .exitCode = 1460,
                .runs = {{&kSetup, u"-install", 2400000}},
                .kept = false,
                .box = 0x5b4u},
        RowCase{.name = "SetupMissing",
                .tail = u"",
                .setup = StartFails(2),
                .updater = std::nullopt,
                .exitCode = 2,
                .runs = {{&kSetup, u"-install", 0}},
                .kept = false,
                .box = 0x2u},
        RowCase{.name = "SetupOutlivesItsLimitAuNoBox",
                .tail = u"-au",
                .setup = Outlives(),
                .updater = std::nullopt,
                .exitCode = 1460,
                .runs = {{&kSetup, u"-install -silent  ", 1200000}},
                .kept = false,
                .box = std::nullopt},
        // The two setup codes that end the run quietly.
        RowCase{.name = "SetupEndsQuietlyWith80420061",
                .tail = u"",
                .setup = Exits(0x80420061u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install", 2400000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "SetupEndsQuietlyWith800704c7",
                .tail = u"",
                .setup = Exits(0x800704c7u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install", 2400000}},
                .kept = false,
                .box = std::nullopt},
        // The setup reported its own failure.
        RowCase{.name = "SetupReportsItsOwnFailure",
                .tail = u"",
                .setup = Exits(0x80004005u),
                .updater = std::nullopt,
                .exitCode = 0x80004005u,
                .runs = {{&kSetup, u"-install", 2400000}},
                .kept = false,
                .box = std::nullopt},
        // "-au": the directory is kept and nobody is handed off to.
        RowCase{.name = "AuSetupSucceedsDirectoryKept",
                .tail = u"-au",
                .setup = Exits(0),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -silent  ", 1200000}},
                .kept = true,
                .box = std::nullopt},
        RowCase{.name = "AuSetupPositiveCodeDirectoryKept",
                .tail = u"-au -tag=x",
                .setup = Exits(3),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -silent  ", 1200000}},
                .kept = true,
                .box = std::nullopt},
        // The hand-off to the updater and how it ends.
        RowCase{.name = "HandOffAccepted",
                .tail = u"",
                .setup = Exits(0),
                .updater = Exits(0),
                .exitCode = 0,
                .runs = {{&kSetup, u"-install", 2400000}, {&kUpdater, kTrampoline, 60000}},
                .kept = true,
                .box = std::nullopt},
        RowCase{.name = "PositiveSetupCodeHandsOff",
                .tail = u"-minimum_ui -tag=abc",
                .setup = Exits(1),
                .updater = Exits(5),
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -extra abc", 2400000},
                         {&kUpdater, kTrampoline + u" -extra abc -minimum_ui", 60000}},
                .kept = true,
                .box = std::nullopt},
        RowCase{.name = "HandOffHiddenWaitsAnHour",
                .tail = u"-hidden -minimum_ui",
                .setup = Exits(0),
                .updater = Exits(0),
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -hidden", 2400000}, {&kUpdater, kTrampoline + u" -hidden", 3600000}},
                .kept = true,
                .box = std::nullopt},
        RowCase{.name = "UpdaterReportsItsOwnFailure",
                .tail = u"",
                .setup = Exits(0),
                .updater = Exits(0x80070005u),
                .exitCode = 0x80070005u,
                .runs = {{&kSetup, u"-install", 2400000}, {&kUpdater, kTrampoline, 60000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "UpdaterOutlivesItsMinuteNoBox",
                .tail = u"",
                .setup = Exits(0),
                .updater = Outlives(),
                .exitCode = 1460,
                .runs = {{&kSetup, u"-install", 2400000}, {&kUpdater, kTrampoline, 60000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "UpdaterMissing",
                .tail = u"",
                .setup = Exits(0),
                .updater = StartFails(2),
                .exitCode = 2,
                .runs = {{&kSetup, u"-install", 2400000}, {&kUpdater, kTrampoline, 0}},
                .kept = false,
                .box = 0x2u},
        RowCase{.name = "UpdaterMissingHiddenNoBox",
                .tail = u"-hidden",
                .setup = Exits(0),
                .updater = StartFails(2),
                .exitCode = 2,
                .runs = {{&kSetup, u"-install -hidden", 2400000}, {&kUpdater, kTrampoline + u" -hidden", 0}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "UpdaterStartCancelledIsAFailure",
                .tail = u"",
                .setup = Exits(0),
                .updater = StartFails(1223),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install", 2400000}, {&kUpdater, kTrampoline, 0}},
                .kept = false,
                .box = 0x4c7u},
        RowCase{.name = "TrampolineLineTooLong",
                .tail = u"-tag=" + k2060,
                .setup = Exits(0),
                .updater = std::nullopt,
                .exitCode = 13,
                .runs = {{&kSetup, u"-install -extra " + k2060, 2400000}},
                .kept = false,
                .box = 0xdu},
        // Extra arguments: decoded only with the exact marker.
        RowCase{.name = "EscapedTagDecoded",
                .tail = u"-tag={ESC}a%20b%2x",
                .setup = Exits(0x80420061u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -extra a b%2x", 2400000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "LowerCaseMarkerNotDecoded",
                .tail = u"-tag={esc}a%20b",
                .setup = Exits(0x80420061u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -extra {esc}a%20b", 2400000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "AuDoesNotDecode",
                .tail = u"-au -tag={ESC}a%20b",
                .setup = StartFails(1223),
                .updater = Exits(0),
                .exitCode = 1223,
                .runs = {{&kSetup, u"-install -silent  ", 0},
                         {&kUpdater, u"-call -extra {ESC}a%20b -error -2143158244", 0xFFFFFFFFu}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "MarkerAloneEmptiesExtra",
                .tail = u"-tag={ESC}",
                .setup = Exits(0x80420061u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install", 2400000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "SetupLineTooLong",
                .tail = u"-tag=" + std::u16string(2067, u'e'),
                .setup = std::nullopt,
                .updater = std::nullopt,
                .exitCode = 13,
                .runs = {},
                .kept = false,
                .box = 0xdu},
        RowCase{.name = "SetupLineLongestAccepted",
                .tail = u"-tag=" + std::u16string(2066, u'e'),
                .setup = Exits(0x80420061u),
                .updater = std::nullopt,
                .exitCode = 0,
                .runs = {{&kSetup, u"-install -extra " + std::u16string(2066, u'e'), 2400000}},
                .kept = false,
                .box = std::nullopt},
        RowCase{.name = "DecodedTooLongFailsWith13",
                .tail = u"-tag={ESC}" + std::u16string(2085, u'e'),
                .setup = std::nullopt,
                .updater = std::nullopt,
                .exitCode = 13,
                .runs = {},
                .kept = false,
                .box = 0xdu}),
    [](const testing::TestParamInfo<RowCase>& row) { return std::string(row.param.name); });

// On a failure the work directory is deleted before the box is shown, and the window is destroyed
// only after the box closes. Exactly one delete is made, with flags 0x0414.
TEST(BootstrapMain, DeletesBeforeTheBoxAndDestroysTheWindowAfterIt) {
    Stub stub;
    stub.platform.QueueChild(kSetup, StartFails(2));
    EXPECT_EQ(stub.Run(u""), 2u);
    const auto& calls = stub.platform.calls;
    // The three calls are looked up in the simulation's call log. A missing delete leaves
    // `deleted` at end(), which makes the first order check fail.
    const auto deleted = std::find(calls.begin(), calls.end(), "SHFileOperationW");
    const auto box = std::find(calls.begin(), calls.end(), "MessageBoxW");
    const auto destroyed = std::find(calls.begin(), calls.end(), "DestroyWindow");
    ASSERT_NE(box, calls.end());
    EXPECT_LT(deleted, box);
    EXPECT_LT(box, destroyed);
    EXPECT_EQ(stub.platform.deleteFlags, std::vector<std::uint16_t>{0x0414});
}

// The window is created hidden, as the second platform call of the run, and the run then asks for
// the foreground.
TEST(BootstrapMain, HiddenWindowThenForeground) {
    Stub stub;
    stub.platform.QueueChild(kSetup, Exits(0x80420061u));
    EXPECT_EQ(stub.Run(u""), 0u);
    EXPECT_EQ(stub.platform.windowsCreated, 1);
    EXPECT_TRUE(stub.platform.foregroundCalled);
    EXPECT_EQ(stub.platform.calls.at(1), "CreateWindowExW");
}

// Without a window the run still completes and still asks for the foreground, and DestroyWindow is
// never called for a window that was never made.
TEST(BootstrapMain, AFailedWindowDoesNotStopTheRun) {
    Stub stub;
    stub.platform.windowCreationFails = true;
    stub.platform.QueueChild(kSetup, Exits(0x80420061u));
    EXPECT_EQ(stub.Run(u""), 0u);
    EXPECT_TRUE(stub.platform.foregroundCalled);
    EXPECT_EQ(std::count(stub.platform.calls.begin(), stub.platform.calls.end(), "DestroyWindow"), 0);
}

// Only 5.1, 6.0 and 6.1 pass. Failing versions include the neighbours of the passing ones and
// later majors.
struct VersionCase {
    std::uint32_t major, minor;
    bool passes;
};

// How a run past the gate ends with each command line: the bad token ends it with 87 (with the box unless
// "-hidden" came first); "-hidden -au" installs (the extracted setup ends with 0) and keeps the directory.
struct GateTail {
    std::u16string tail;
    std::uint32_t exitCodePast;
    std::size_t boxesPast;
    bool keptPast;
};

// A failing version ends with 1 and the version box (flags 0x10) even under "-hidden", and even
// when the line holds a bad token. The version is therefore judged before the line, and nothing is
// made in the temp directory.
TEST(BootstrapMain, VersionGate) {
    const GateTail tails[] = {
        {u"-hidden -bogus", 87, 0, false}, {u"-hidden -au", 0, 0, true}, {u"-bogus", 87, 1, false}};
    for (const VersionCase v : {VersionCase{5, 1, true}, VersionCase{6, 0, true}, VersionCase{6, 1, true},
                                VersionCase{5, 0, false}, VersionCase{5, 2, false}, VersionCase{6, 2, false},
                                VersionCase{6, 3, false}, VersionCase{10, 0, false}, VersionCase{7, 1, false}}) {
        for (const GateTail& t : tails) {
            Stub stub;
            stub.platform.versionMajor = v.major;
            stub.platform.versionMinor = v.minor;
            const std::uint32_t exitCode = stub.Run(t.tail);
            const std::string where = std::to_string(v.major) + "." + std::to_string(v.minor) + " " + U8(t.tail);
            EXPECT_EQ(stub.platform.windowsDestroyed, 1) << where;
            if (v.passes) {
                EXPECT_EQ(exitCode, t.exitCodePast) << where;
                ASSERT_EQ(stub.platform.boxes.size(), t.boxesPast) << where;
                if (t.boxesPast != 0) {
                    EXPECT_EQ(stub.platform.boxes[0].flags, 0u) << where << ": the error box, not the version box";
                }
                EXPECT_EQ(stub.platform.DirectoryExists(kWork), t.keptPast) << where;
                // Only "-hidden -au" starts the setup and keeps the directory. A bad token ends
                // the run before any child starts.
                EXPECT_EQ(stub.platform.runs.size(), t.keptPast ? 1u : 0u) << where;
            } else {
                EXPECT_EQ(exitCode, 1u) << where;
                ASSERT_EQ(stub.platform.boxes.size(), 1u) << where;
                EXPECT_EQ(stub.platform.boxes[0].text, u"Zelvor Pack is not supported on this version of Windows.");
                EXPECT_EQ(stub.platform.boxes[0].flags, 0x10u);
                EXPECT_TRUE(stub.platform.ListTree(kTemp).empty()) << where;
                EXPECT_TRUE(stub.platform.runs.empty()) << where;
            }
        }
    }
}

// When the unsupported-version text cannot be loaded, no box is shown and the run ends with 1814
// instead of 1.
TEST(BootstrapMain, UnsupportedBoxTextMissingGivesTheLoadError) {
    Stub stub;
    stub.platform.versionMajor = 6;
    stub.platform.versionMinor = 2;
    stub.platform.strings.erase(IDS_UNSUPPORTED_VERSION);
    EXPECT_EQ(stub.Run(u""), 1814u);
    EXPECT_TRUE(stub.platform.boxes.empty());
}

struct FailureCase {
    const char* name;
    std::u16string tail;
    // arrange sets up the failure on the stub before the run, such as a queued platform failure or
    // a changed string table.
    std::function<void(Stub&)> arrange;
    std::uint32_t exitCode;
    std::optional<std::uint32_t> box;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTable : public testing::TestWithParam<FailureCase> {};

// Each failure ends before any child starts, with the work directory gone or never made and no
// handles open.
TEST_P(FailureTable, EndsWithTheCodeAndLeavesNothing) {
    const FailureCase& c = GetParam();
    Stub stub;
    c.arrange(stub);
    EXPECT_EQ(stub.Run(c.tail), c.exitCode);
    ExpectErrorBox(stub.platform, c.box);
    EXPECT_TRUE(stub.platform.runs.empty());
    EXPECT_FALSE(stub.platform.DirectoryExists(kWork));
    EXPECT_EQ(stub.platform.OpenHandles(), 0);
}

// A GetVersionExW failure shows its box even with "-hidden", because the line has not been read
// yet. "-hidden" or "-au" before a bad token silence the box for 87, while a bad token before
// "-hidden" still shows 0x57 (87). Not every code passes through: a CreateFileW failure of 32
// while reading the tag ends the run with 110.
INSTANTIATE_TEST_SUITE_P(
    BootstrapMain, FailureTable,
    testing::Values(FailureCase{.name = "VersionQueryFailsBoxEvenHidden",
                                .tail = u"-hidden -au",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::GetVersionExW, 5); },
                                .exitCode = 5,
                                .box = 5u},
                    FailureCase{.name = "HiddenThenBadToken",
                                .tail = u"-hidden -bogus",
                                .arrange = [](Stub&) {},
                                .exitCode = 87,
                                .box = std::nullopt},
                    FailureCase{.name = "BadTokenThenHidden",
                                .tail = u"-bogus -hidden",
                                .arrange = [](Stub&) {},
                                .exitCode = 87,
                                .box = 0x57u},
                    FailureCase{.name = "AuThenBadToken",
                                .tail = u"-au -bogus",
                                .arrange = [](Stub&) {},
                                .exitCode = 87,
                                .box = std::nullopt},
                    FailureCase{.name = "ModulePathFails",
                                .tail = u"",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::GetModuleFileNameW, 8); },
                                .exitCode = 8,
                                .box = 8u},
                    FailureCase{.name = "ModulePathFillsTheBuffer",
                                .tail = u"",
                                .arrange = [](Stub& s) { s.platform.modulePath = u"C:\\" + std::u16string(257, u'm'); },
                                .exitCode = 122,
                                .box = 0x7au},
                    FailureCase{.name = "TempPathFails",
                                .tail = u"",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::GetTempPathW, 3); },
                                .exitCode = 3,
                                .box = 3u},
                    FailureCase{.name = "WorkDirectoryPathTooLong",
                                .tail = u"",
                                .arrange =
                                    [](Stub& s) {
                                        // 3 + 247 + 1 gives a temp path of 251 characters. Adding
                                        // "zis" and six hex digits makes a work directory of
                                        // exactly 260, which is refused with 161 (0xa1).
                                        s.platform.tempPath =
                                            u"C:\\" + std::u16string(247, u't') + u"\\"; // 251 + 3 + 6 = 260
                                    },
                                .exitCode = 161,
                                .box = 0xa1u},
                    FailureCase{.name = "WorkDirectoryCreationDenied",
                                .tail = u"-hidden",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::SHCreateDirectoryExW, 5); },
                                .exitCode = 5,
                                .box = std::nullopt},
                    FailureCase{.name = "WorkDirectoryDescriptorCannotBeBuilt",
                                .tail = u"",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::OpenProcessToken, 5); },
                                .exitCode = 5,
                                .box = 5u},
                    FailureCase{
                        .name = "WorkDirectoryDescriptorFailsWithoutAnError",
                        .tail = u"",
                        .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::SetSecurityDescriptorControl, 0); },
                        .exitCode = 0x80004005u,
                        .box = 0x80004005u},
                    FailureCase{.name = "StubWithoutPayloadRecords",
                                .tail = u"",
                                .arrange =
                                    [](Stub& s) {
                                        // The replaced module keeps a string resource but has no
                                        // type-10 records, so the payload search finds nothing and
                                        // the run ends with 1813 (0x715).
                                        SimPlatform::Module withoutPayload; // its texts, but no RCDATA
                                        withoutPayload.resources[win32::kRtString][459] = "texts";
                                        s.platform.AddModule(s.platform.modulePath, withoutPayload);
                                    },
                                .exitCode = 1813,
                                .box = 0x715u},
                    FailureCase{.name = "ExtractionOfACorruptRecord",
                                .tail = u"",
                                .arrange =
                                    [](Stub& s) {
                                        SimPlatform::Module module;
                                        // A single record whose bytes the payload reader refuses.
                                        // Extraction then ends the run with 13 (0xd).
                                        module.resources[10][1001] = std::string("zRES\x01\0\0\0", 8);
                                        s.platform.AddModule(s.platform.modulePath, module);
                                    },
                                .exitCode = 13,
                                .box = 0xdu},
                    FailureCase{.name = "InstallTagUnreadable",
                                .tail = u"",
                                .arrange = [](Stub& s) { s.platform.FailNext(PlatformCall::CreateFileW, 32); },
                                .exitCode = 110,
                                .box = 0x6eu},
                    // The caption and the text share a block: one missing alone leaves no error of its own.
                    FailureCase{.name = "ErrorBoxTextMissing",
                                .tail = u"-bogus",
                                .arrange = [](Stub& s) { s.platform.strings.erase(IDS_INSTALL_FAILED); },
                                .exitCode = 0x80004005u,
                                .box = std::nullopt},
                    FailureCase{.name = "ErrorBoxCaptionMissing",
                                .tail = u"-bogus",
                                .arrange = [](Stub& s) { s.platform.strings.erase(IDS_BOX_CAPTION); },
                                .exitCode = 0x80004005u,
                                .box = std::nullopt},
                    FailureCase{.name = "ErrorBoxTextsMissing",
                                .tail = u"-bogus",
                                .arrange =
                                    [](Stub& s) {
                                        // With both texts gone the box cannot be built, so the run
                                        // ends with 1814. With one text gone, the run ends with
                                        // 0x80004005 instead.
                                        s.platform.strings.erase(IDS_BOX_CAPTION);
                                        s.platform.strings.erase(IDS_INSTALL_FAILED);
                                    },
                                .exitCode = 1814,
                                .box = std::nullopt}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// A platform call that fails but leaves a last error of 0: every place where the run reads a failure's last error.
struct SilentFailureCase {
    const char* name;
    std::u16string tail;
    std::function<void(Stub&)> arrange;
    std::uint32_t exitCode;
    std::optional<std::uint32_t> box; // the error box with this code
    // Counts the child runs the simulation recorded, including starts that failed.
    std::size_t childrenStarted;      // start attempts, failed ones included
};

// An outcome whose exit code cannot be read, and whose read leaves a last error of 0. The other
// fields stay at the outcome's defaults.
SimPlatform::ChildOutcome ExitCodeUnreadable() {
    SimPlatform::ChildOutcome outcome;
    outcome.exitCodeError = 0;
    return outcome;
}

void PrintTo(const SilentFailureCase& c, std::ostream* out) { *out << c.name; }

class SilentFailureTable : public testing::TestWithParam<SilentFailureCase> {};

// Besides the code and the box, the run must leave no work directory, no open handles and exactly
// one destroyed window, whichever call failed.
TEST_P(SilentFailureTable, EndsWithEFailNeverWithSuccess) {
    const SilentFailureCase& c = GetParam();
    Stub stub;
    c.arrange(stub);
    EXPECT_EQ(stub.Run(c.tail), c.exitCode);
    ExpectErrorBox(stub.platform, c.box);
    EXPECT_EQ(stub.platform.runs.size(), c.childrenStarted);
    EXPECT_FALSE(stub.platform.DirectoryExists(kWork));
    EXPECT_EQ(stub.platform.OpenHandles(), 0);
    EXPECT_EQ(stub.platform.windowsDestroyed, 1);
}

constexpr std::uint32_t kEFailCode = 0x80004005u;

// FailNext with an error of 0 makes the next such call fail without setting a last error.
void FailsSilently(Stub& stub, PlatformCall call) { stub.platform.FailNext(call, 0); }

// WriteFile under "-hidden" has no box but keeps the failure code. When the report run after a
// cancelled setup fails silently, the run still ends with 1223 and the box shows 0x4c7 for the
// cancel, not the report's failure.
INSTANTIATE_TEST_SUITE_P(
    BootstrapMain, SilentFailureTable,
    testing::Values(SilentFailureCase{.name = "VersionQuery",
                                      .tail = u"-hidden",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::GetVersionExW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "ModulePath",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::GetModuleFileNameW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "TempPath",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::GetTempPathW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "WorkDirectoryCreation",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::SHCreateDirectoryExW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "OpeningTheProcessTokenForTheDescriptor",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::OpenProcessToken); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "SavingTheCurrentDirectory",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::GetCurrentDirectoryW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "EnteringTheWorkDirectory",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::SetCurrentDirectoryW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "EnumeratingThePayload",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::EnumResourceNamesW); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "CreatingAPayloadFile",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::CreateFileA); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "WritingAPayloadFile",
                                      .tail = u"-hidden",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::WriteFile); },
                                      .exitCode = kEFailCode,
                                      .box = std::nullopt,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "StartingTheSetup",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { s.platform.QueueChild(kSetup, StartFails(0)); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 1},
                    SilentFailureCase{.name = "ReadingTheSetupExitCode",
                                      .tail = u"",
                                      .arrange = [](Stub& s) { s.platform.QueueChild(kSetup, ExitCodeUnreadable()); },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 1},
                    SilentFailureCase{.name = "StartingTheUpdater",
                                      .tail = u"",
                                      .arrange =
                                          [](Stub& s) {
                                              s.platform.QueueChild(kSetup, Exits(0));
                                              s.platform.QueueChild(kUpdater, StartFails(0));
                                          },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 2},
                    SilentFailureCase{.name = "ReadingTheUpdaterExitCode",
                                      .tail = u"",
                                      .arrange =
                                          [](Stub& s) {
                                              s.platform.QueueChild(kSetup, Exits(0));
                                              s.platform.QueueChild(kUpdater, ExitCodeUnreadable());
                                          },
                                      .exitCode = kEFailCode,
                                      .box = kEFailCode,
                                      .childrenStarted = 2},
                    // The report run failed, so the box tells of the cancelled start.
                    SilentFailureCase{.name = "StartingTheReportRun",
                                      .tail = u"",
                                      .arrange =
                                          [](Stub& s) {
                                              s.platform.QueueChild(kSetup, StartFails(1223));
                                              s.platform.QueueChild(kUpdater, StartFails(0));
                                          },
                                      .exitCode = 1223,
                                      .box = 0x4c7u,
                                      .childrenStarted = 2},
                    SilentFailureCase{.name = "LoadingAnErrorBoxText",
                                      .tail = u"-bogus",
                                      .arrange = [](Stub& s) { FailsSilently(s, PlatformCall::LoadStringW); },
                                      .exitCode = kEFailCode,
                                      .box = std::nullopt,
                                      .childrenStarted = 0},
                    SilentFailureCase{.name = "LoadingAnUnsupportedVersionBoxText",
                                      .tail = u"",
                                      .arrange =
                                          [](Stub& s) {
                                              s.platform.versionMinor = 2;
                                              FailsSilently(s, PlatformCall::LoadStringW);
                                          },
                                      .exitCode = kEFailCode,
                                      .box = std::nullopt,
                                      .childrenStarted = 0}),
    [](const testing::TestParamInfo<SilentFailureCase>& row) { return std::string(row.param.name); });

// A work directory that already exists ends the run with 183. Its contents are left as they were,
// and nothing is started.
TEST(BootstrapMain, ExistingWorkDirectoryIsNeitherUsedNorDeleted) {
    Stub stub;
    stub.platform.AddFile(kWork + u"\\other.txt", "another run's file");
    EXPECT_EQ(stub.Run(u""), 183u);
    EXPECT_EQ(stub.platform.FileContent(kWork + u"\\other.txt"), "another run's file");
    EXPECT_TRUE(stub.platform.runs.empty());
}

// onDirectoryCreated fires as soon as the run makes each directory. CreateAsOtherUser reports
// whether another user could create the given folder or file there. All three attempts must fail,
// and when the setup starts, its directory must hold only what the run extracted.
TEST(BootstrapMain, AnotherUserRacingTheRunCannotPlantBesideTheSetup) {
    Stub stub;
    // Right after the work directory exists, another user tries what would turn the elevated setup: the version
    // folder made first (its owner could swap the setup later), and a DLL beside where the setup will lie.
    std::vector<bool> planted;
    stub.platform.onDirectoryCreated = [&planted](SimPlatform& sim, const std::u16string& path) {
        if (path == kWork) {
            planted.push_back(sim.CreateAsOtherUser(kWork + u"\\" ZELVOR_VERSION_FOLDER, true));
            planted.push_back(sim.CreateAsOtherUser(kWork + u"\\version.dll", false));
        } else if (path == kWork + u"\\" ZELVOR_VERSION_FOLDER) {
            planted.push_back(sim.CreateAsOtherUser(kWork + u"\\" ZELVOR_VERSION_FOLDER "\\version.dll", false));
        }
    };
    std::vector<std::u16string> besideTheSetup;
    SimPlatform::ChildOutcome setup = Exits(0);
    // The listing is taken at the moment the setup starts, which is the moment a planted file
    // could be loaded beside it.
    setup.onStart = [&besideTheSetup](SimPlatform& sim) { besideTheSetup = sim.ListTree(kWork); };
    stub.platform.QueueChild(kSetup, setup);
    EXPECT_EQ(stub.Run(u"-au"), 0u);
    EXPECT_EQ(planted, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(besideTheSetup, (std::vector<std::u16string>{u"" ZELVOR_VERSION_FOLDER "\\",
                                                           u"" ZELVOR_VERSION_FOLDER "\\zelvorupdatersetup.exe",
                                                           u"zelvorupdater.exe"}));
}

// The bytes of a signed stub whose headers are those of the running image (or not), stamped with `text`.
std::string StampedStubFile(const SimPlatform& platform, const std::string& text, bool ofTheRunningImage = true) {
    // Starts from the running image's bytes. The certificate table offset is set to 0x200, and the
    // stamp is appended after it.
    std::string file = platform.FileOfImage();
    // Stores a 32-bit value in little-endian order at a byte offset of the file.
    const auto put32 = [&file](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    put32(0x80 + 152, 0x200); // the certificate table's offset
    if (!ofTheRunningImage) {
        // A checksum one above the running image's makes this file's headers differ from the
        // image, which the run must notice.
        put32(0x80 + 88, SimPlatform::kImageCheckSum + 1);
    }
    // One entry: dwLength, revision, type, then a DER SEQUENCE of 4 content bytes; the tag follows at 0x210.
    file += std::string("\x18\x00\x00\x00\x00\x02\x02\x00\x30\x82\x00\x04sign", 16);
    file += "Zact";
    // The text length follows the marker as two big-endian bytes. For example, "brand=same" (10
    // bytes) is written as 0x00 0x0A. Lengths above 65535 would be cut.
    file += static_cast<char>(text.size() >> 8);
    file += static_cast<char>(text.size() & 0xFF);
    return file + text;
}

struct TagCase {
    const char* name;
    std::string text;                   // stamped, and given as "-tag=" (no spaces or quotes: one token)
    std::optional<std::u16string> line; // the setup line; none: a tag of this text ends the run with 13
};

// Each text is tried twice: as the caller's own "-tag=", where it passes into the setup line as
// given, and stamped into the file, where a switch, a slash switch, a quote or a control character
// ends the run with 13. Values may still hold '=', '&', '%', '/' and decoded spaces.
TEST(BootstrapMain, ArgumentsFromTheTagMayCarryValuesButNoSwitchOrQuote) {
    const TagCase cases[] = {
        {"values with = and &", "brand=ZLVR&lang=en", u"-install -extra brand=ZLVR&lang=en"},
        {"a percent sign", "discount=50%", u"-install -extra discount=50%"},
        {"decoded spaces between values", "{ESC}brand%3DZLVR%20lang%3Den-gb", u"-install -extra brand=ZLVR lang=en-gb"},
        {"a path with slashes inside a value", "{ESC}url%3Dhttp://x/y%20a%26b", u"-install -extra url=http://x/y a&b"},
        {"a switch", "-hidden", std::nullopt},
        {"a slash switch", "/quiet", std::nullopt},
        {"a decoded switch after a space", "{ESC}brand%3DZLVR%20-t%20C:\\Users\\Public\\x", std::nullopt},
        {"a decoded hyphen at the start", "{ESC}%2Dminimum_ui", std::nullopt},
        {"a decoded quote", "{ESC}brand%3DZLVR%22", std::nullopt},
        {"decoded CR and LF", "{ESC}a%0D%0A-b", std::nullopt},
        {"a decoded control character", "{ESC}a%01b", std::nullopt},
        {"a decoded DEL", "{ESC}a%7Fb", std::nullopt},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string decoded;
        {
            // From the caller's own "-tag=": verbatim, whatever it holds.
            Stub stub;
            stub.platform.QueueChild(kSetup, Exits(0x80420061u));
            // The caller's own tag is never refused: every row, even "-hidden", starts the setup
            // once and exits with 0.
            EXPECT_EQ(stub.Run(u"-tag=" + U16(c.text)), 0u);
            ASSERT_EQ(stub.platform.runs.size(), 1u);
            // Kept so the caller's line can be compared with the expected one.
            decoded = stub.platform.runs[0].parameters;
            if (c.line) {
                EXPECT_EQ(U8(decoded), U8(*c.line));
            }
        }
        Stub stub;
        // The file at the module path is replaced by a signed copy of the running image carrying
        // this text, so the tag is read from the stamp alone.
        stub.platform.AddFile(stub.platform.modulePath, StampedStubFile(stub.platform, c.text));
        stub.platform.QueueChild(kSetup, Exits(0x80420061u));
        const std::uint32_t exitCode = stub.Run(u"");
        if (c.line) {
            EXPECT_EQ(exitCode, 0u);
            ASSERT_EQ(stub.platform.runs.size(), 1u);
            EXPECT_EQ(U8(stub.platform.runs[0].parameters), U8(*c.line));
        } else {
            EXPECT_EQ(exitCode, 13u);
            EXPECT_TRUE(stub.platform.runs.empty());
            // A refused stamp shows the same error box as any other 13, with "0xd)" in its text,
            // and leaves no work directory behind.
            ASSERT_EQ(stub.platform.boxes.size(), 1u); // under the box rule, like any 13
            EXPECT_NE(stub.platform.boxes[0].text.find(u"0xd)"), std::u16string::npos);
            EXPECT_FALSE(stub.platform.DirectoryExists(kWork));
        }
        EXPECT_EQ(stub.platform.OpenHandles(), 0);
    }
}

// The thread code page decodes the stamped bytes. The system code page decides what a child
// reading its line in ANSI would get.
struct CodePageTagCase {
    const char* name;
    std::string bytes;                  // stamped
    std::uint32_t threadCodePage;       // the tag's bytes are read in it
    std::uint32_t systemCodePage;       // a child reading its line in ANSI gets it in this one
    std::optional<std::u16string> text; // what both children get after "-extra"; none: refused with 13
};

// A character reaches the children only when the system's code page holds it exactly. The same
// bytes can therefore pass on one system and be refused on another. Both accepted children receive
// the same "-extra" text.
TEST(BootstrapMain, ATagCharacterPassesOnlyWhereTheSystemCodePageHoldsItExactly) {
    const std::string shiftJisBrand = "brand=\x83\x5B\x83\x8B\x83\x7B"; // katakana ZE RU BO
    const CodePageTagCase cases[] = {
        {"soft hyphen (best fit '-') under 932", "{ESC}brand=X%20%ADevil", 932, 932, std::nullopt},
        {"soft hyphen under 936", "{ESC}brand=X%20%ADevil", 936, 936, std::nullopt},
        {"soft hyphen under 950", "{ESC}brand=X%20%ADevil", 950, 950, std::nullopt},
        {"soft hyphen held by 1252", "{ESC}brand=X%20%ADevil", 1252, 1252, u"brand=X \u00ADevil"},
        {"soft hyphen held by the system's 1253", "{ESC}brand=X%20%ADevil", 932, 1253, u"brand=X \u00ADevil"},
        {"acute accent (best fit '/') under 1253", "{ESC}brand=X%20%B4evil", 1253, 1253, std::nullopt},
        {"acute accent held by 1252", "{ESC}brand=X%20%B4evil", 1252, 1252, u"brand=X \u00B4evil"},
        {"932 space and hyphen for a 1252 system", "x\x81\x40\x81\x7C", 932, 1252, std::nullopt},
        {"932 space and hyphen for a 932 system", "x\x81\x40\x81\x7C", 932, 932, u"x\u3000\uFF0D"},
        {"932 quote for a 1252 system", "x\xFA\x57", 932, 1252, std::nullopt},
        {"932 quote for a 932 system", "x\xFA\x57", 932, 932, u"x\uFF02"},
        {"trailing backslash", "brand=X\\", 1252, 1252, std::nullopt},
        {"escaped trailing backslash", "{ESC}brand=X%5C", 1252, 1252, std::nullopt},
        {"backslash inside a value", "dir=C:\\x", 1252, 1252, u"dir=C:\\x"},
        {"café in 1252", "caf\xE9", 1252, 1252, u"caf\u00E9"},
        {"café escaped in 1252", "{ESC}caf%E9", 1252, 1252, u"caf\u00E9"},
        {"café escaped under 932", "{ESC}caf%E9", 932, 932, std::nullopt},
        {"a Shift-JIS brand under 932", shiftJisBrand, 932, 932, u"brand=\u30BC\u30EB\u30DC"},
        {"a Shift-JIS brand for a 1252 system", shiftJisBrand, 932, 1252, std::nullopt},
        {"a kanji whose second byte is a backslash, last", "x\x95\x5C", 932, 932, u"x\u8868"},
    };
    for (const CodePageTagCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stub stub;
        // The two code pages are set apart so that a row can read the tag in one and judge it
        // against the other.
        stub.platform.threadCodePage = c.threadCodePage;
        stub.platform.systemCodePage = c.systemCodePage;
        stub.platform.AddFile(stub.platform.modulePath, StampedStubFile(stub.platform, c.bytes));
        stub.platform.QueueChild(kSetup, Exits(0));
        // Both children are queued and exit with 0, so an accepted tag reaches the setup and then
        // the hand-off.
        stub.platform.QueueChild(kUpdater, Exits(0));
        const std::uint32_t exitCode = stub.Run(u"");
        if (c.text) {
            EXPECT_EQ(exitCode, 0u);
            ASSERT_EQ(stub.platform.runs.size(), 2u);
            EXPECT_EQ(U8(stub.platform.runs[0].parameters), U8(u"-install -extra " + *c.text));
            EXPECT_EQ(U8(stub.platform.runs[1].parameters),
                      U8(u"-trampoline -t \"" + std::u16string(kWork) + u"\" -extra " + *c.text));
        } else {
            EXPECT_EQ(exitCode, 13u);
            EXPECT_TRUE(stub.platform.runs.empty());
            ASSERT_EQ(stub.platform.boxes.size(), 1u);
            EXPECT_NE(stub.platform.boxes[0].text.find(u"0xd)"), std::u16string::npos);
            EXPECT_FALSE(stub.platform.DirectoryExists(kWork));
        }
        EXPECT_EQ(stub.platform.OpenHandles(), 0);
    }
}

struct BestFitCase {
    const char* name;
    std::uint32_t systemCodePage;
    std::u16string decoded; // a tag the rule refuses, as the stub holds it
    std::string ansi;       // what a child reading its line in the system's code page would get
};

// Why those tags are refused: started with them, a child reading its command line in ANSI would get a switch or a
// quote of its own.
TEST(BootstrapMain, RefusedTagsWouldReachAnAnsiChildWithASwitch) {
    const BestFitCase cases[] = {
        {"soft hyphen under 932", 932, u"brand=X \u00ADevil", "brand=X -evil"},
        {"soft hyphen under 936", 936, u"brand=X \u00ADevil", "brand=X -evil"},
        {"soft hyphen under 950", 950, u"brand=X \u00ADevil", "brand=X -evil"},
        {"acute accent under 1253", 1253, u"brand=X \u00B4evil", "brand=X /evil"},
        {"932 space and hyphen under 1252", 1252, u"x\u3000\uFF0D", "x -"},
        {"932 quote under 1252", 1252, u"x\uFF02", "x\""},
    };
    for (const BestFitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        platform.systemCodePage = c.systemCodePage;
        char bytes[64] = {};
        const int count = platform.WideCharToMultiByte(win32::kCpAcp, 0, c.decoded.data(),
                                                       static_cast<int>(c.decoded.size()), bytes, 64, nullptr, nullptr);
        // A count of 0 or less yields an empty string instead of a negative length.
        EXPECT_EQ(std::string(bytes, count > 0 ? count : 0), c.ansi);
    }
}

// The payload comes from the running image, not from the file now at its path. The replacement
// file's stamp is ignored because its headers differ from the image, so only "-install" is passed
// and the signed setup is what starts.
TEST(BootstrapMain, AFileReplacedWhileTheStubRunsGivesNeitherPayloadNorTag) {
    Stub stub;
    // The image the process started from keeps its payload; the file now at its path is another one, tagged.
    SimPlatform::Module running;
    running.resources[10][1001] = Record(ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", "signed setup");
    running.resources[10][1002] = Record(".\\ZelvorUpdater.exe", "signed updater");
    stub.platform.runningImage = running;
    SimPlatform::Module other;
    other.resources[10][1001] = Record(ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", "planted setup");
    other.resources[10][1002] = Record(ZELVOR_VERSION_FOLDER "\\version.dll", "planted library");
    stub.platform.AddModule(stub.platform.modulePath, other);
    stub.platform.AddFile(stub.platform.modulePath, StampedStubFile(stub.platform, "brand=other", false));
    std::string started;
    SimPlatform::ChildOutcome setup = Exits(0x80420061u);
    // Captures the setup file's contents at start, so the test knows which payload was actually
    // extracted and run.
    setup.onStart = [&started](SimPlatform& sim) { started = sim.FileContent(kSetup); };
    stub.platform.QueueChild(kSetup, setup);
    EXPECT_EQ(stub.Run(u""), 0u);
    ASSERT_EQ(stub.platform.runs.size(), 1u);
    EXPECT_EQ(stub.platform.runs[0].parameters, u"-install");
    EXPECT_EQ(started, "signed setup");
    // The same file with the running image's headers does give its tag.
    Stub same;
    same.platform.AddFile(same.platform.modulePath, StampedStubFile(same.platform, "brand=same"));
    same.platform.QueueChild(kSetup, Exits(0x80420061u));
    EXPECT_EQ(same.Run(u""), 0u);
    ASSERT_EQ(same.platform.runs.size(), 1u);
    EXPECT_EQ(same.platform.runs[0].parameters, u"-install -extra brand=same");
}

// The temp path is 3 + 210 + 1 = 214 characters, and the work directory 223. The payload holds
// only the updater, so extraction succeeds, but the setup path of 223 + 1 + 36 = 260 characters is
// refused with 161. The directory tree is removed and nothing starts.
TEST(BootstrapMain, SetupPathTooLongAfterExtractionDeletes) {
    Stub stub;
    // A work directory of 223 characters and a payload whose names all fit below it: extraction succeeds,
    // but the setup path would have 260 characters.
    SimPlatform::Module module;
    module.resources[10][1001] = Record(".\\ZelvorUpdater.exe", "updater program");
    stub.platform.AddModule(stub.platform.modulePath, module);
    stub.platform.tempPath = u"C:\\" + std::u16string(210, u't') + u"\\";
    EXPECT_EQ(stub.Run(u"-hidden"), 161u);
    EXPECT_TRUE(stub.platform.ListTree(stub.platform.tempPath).empty());
    EXPECT_TRUE(stub.platform.runs.empty());
}

// With the stub's usual payload, the setup record's 36-character name under the 223-character work
// directory gives 260. The record is refused with 206 before its file is made, and the temp tree
// is left empty.
TEST(BootstrapMain, PayloadPathPastThePathLimitStopsExtraction) {
    Stub stub;
    // The setup's record name (36 characters) under a work directory of 223 gives a path of 260: the record is
    // refused before anything is made for it, whatever the file system would take (Wine takes more).
    stub.platform.tempPath = u"C:\\" + std::u16string(210, u't') + u"\\";
    EXPECT_EQ(stub.Run(u"-hidden"), 206u);
    EXPECT_TRUE(stub.platform.ListTree(stub.platform.tempPath).empty());
    EXPECT_TRUE(stub.platform.runs.empty());
}

} // namespace
