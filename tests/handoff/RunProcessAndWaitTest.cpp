// Starting a child through the shell and waiting for it.
#include <gtest/gtest.h>

#include "handoff/RunProcessAndWait.h"
#include "tests/sim/SimPlatform.h"

namespace {

// The one program path each case queues an outcome for and starts; each row checks it reaches the
// shell unchanged.
const std::u16string kProgram = u"C:\\T\\zis1\\ZelvorUpdater.exe";

struct RunCase {
    const char* name;
    bool queue; // false: no outcome queued and the program does not exist
    // What the simulated child does when started: exits with a code, fails to start, outlives the
    // limit, starts without a process handle or hides its exit code.
    SimPlatform::ChildOutcome outcome;
    // The wait limit handed to RunProcessAndWait; the row with 0xFFFFFFFF waits until the child
    // ends.
    std::uint32_t limit;
    // When false the call gets a null destination and must not write through it.
    bool withDestination;
    // Value of the returned result code; the rows that succeed expect 0.
    std::uint32_t result;
    std::uint32_t destination; // after the call (starts at 0xDEADBEEF)
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunProcessAndWaitTable : public testing::TestWithParam<RunCase> {};

constexpr auto Exits = SimPlatform::ChildOutcome::Exits;
constexpr auto StartFails = SimPlatform::ChildOutcome::StartFails;

// A child still running when a finite limit runs out; its exit code 7 is stored only when the wait
// has no limit.
SimPlatform::ChildOutcome Outlives() {
    SimPlatform::ChildOutcome o = SimPlatform::ChildOutcome::Outlives();
    o.exitCode = 7;
    return o;
}
// The start succeeds but yields no process handle, which the table expects as 1460 with the
// destination untouched.
SimPlatform::ChildOutcome NoHandle() {
    SimPlatform::ChildOutcome o;
    o.noProcessHandle = true;
    return o;
}
// The child runs but reading its exit code fails with 6, which becomes the result.
SimPlatform::ChildOutcome ExitCodeFails() {
    SimPlatform::ChildOutcome o;
    o.exitCodeError = 6;
    return o;
}

TEST_P(RunProcessAndWaitTable, ReportsTheOutcome) {
    const RunCase& c = GetParam();
    SimPlatform platform;
    if (c.queue) {
        platform.QueueChild(kProgram, c.outcome);
    }
    // The sentinel shows which paths leave the destination untouched: every row but the two that
    // store an exit code.
    std::uint32_t destination = 0xDEADBEEF;
    const ResultCode result = RunProcessAndWait(platform, kProgram.c_str(), u"-x \"y\"", u"C:\\T\\zis1", c.limit,
                                                c.withDestination ? &destination : nullptr);
    EXPECT_EQ(Value(result), c.result);
    EXPECT_EQ(destination, c.destination);
    // No handle may stay open on any row, including those where the wait runs out or the exit code
    // cannot be read.
    EXPECT_EQ(platform.OpenHandles(), 0) << "the process handle is closed on every path";
    // Each row starts the child exactly once, even when the program is missing or the start fails,
    // so the shell request is always recorded.
    ASSERT_EQ(platform.runs.size(), 1u);
    const SimPlatform::ChildRun& run = platform.runs[0];
    EXPECT_EQ(run.verb, u"open");
    // The mask, show value and verb are pinned exactly as given to the shell; a change to any of
    // them fails every row.
    EXPECT_EQ(run.mask, 0x440u);
    EXPECT_EQ(run.show, 1);
    EXPECT_EQ(run.file, kProgram);
    EXPECT_EQ(run.parameters, u"-x \"y\"");
    EXPECT_EQ(run.directory, u"C:\\T\\zis1");
    // The wait for the child must not be alertable.
    EXPECT_FALSE(run.waitAlertable);
}

// A failing step's code becomes the result: the start's own code when cancelled or missing, 1460
// with no handle or when the limit runs out, the exit-code query's error; a run that ends returns
// 0 and stores the exit code only through a given destination.
INSTANTIATE_TEST_SUITE_P(RunProcessAndWait, RunProcessAndWaitTable,
                         testing::Values(RunCase{.name = "ExitCodeStored",
                                                 .queue = true,
                                                 .outcome = Exits(0x80420061u),
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 0,
                                                 .destination = 0x80420061u},
                                         RunCase{.name = "NoDestination",
                                                 .queue = true,
                                                 .outcome = Exits(5),
                                                 .limit = 60000,
                                                 .withDestination = false,
                                                 .result = 0,
                                                 .destination = 0xDEADBEEF},
                                         RunCase{.name = "Cancelled",
                                                 .queue = true,
                                                 .outcome = StartFails(1223),
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 1223,
                                                 .destination = 0xDEADBEEF},
                                         RunCase{.name = "MissingProgram",
                                                 .queue = false,
                                                 .outcome = {},
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 2,
                                                 .destination = 0xDEADBEEF},
                                         RunCase{.name = "TimeOutKeepsDestination",
                                                 .queue = true,
                                                 .outcome = Outlives(),
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 1460,
                                                 .destination = 0xDEADBEEF},
                                         RunCase{.name = "InfiniteWaitsForTheEnd",
                                                 .queue = true,
                                                 .outcome = Outlives(),
                                                 .limit = 0xFFFFFFFFu,
                                                 .withDestination = true,
                                                 .result = 0,
                                                 .destination = 7},
                                         RunCase{.name = "NoProcessHandle",
                                                 .queue = true,
                                                 .outcome = NoHandle(),
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 1460,
                                                 .destination = 0xDEADBEEF},
                                         RunCase{.name = "ExitCodeUnreadable",
                                                 .queue = true,
                                                 .outcome = ExitCodeFails(),
                                                 .limit = 60000,
                                                 .withDestination = true,
                                                 .result = 6,
                                                 .destination = 0xDEADBEEF}),
                         [](const testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

// The limit, here 2400000, must reach the wait unchanged rather than be replaced by a default.
TEST(RunProcessAndWait, WaitsWithTheGivenLimit) {
    SimPlatform platform;
    platform.QueueChild(kProgram, Exits(0));
    (void)RunProcessAndWait(platform, kProgram.c_str(), u"", u"C:\\", 2400000, nullptr);
    EXPECT_EQ(platform.runs.at(0).waitLimit, 2400000u);
}

} // namespace
