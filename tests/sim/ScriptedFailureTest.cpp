// Scripted failures of the simulated platform: one per call in the order given, and a script that never fires
// fails the test that wrote it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/sim/SimPlatform.h"

namespace {

// Two failures queued for the same call fire in the order given: the first with last error 5, the
// second with 0. The third call finds the queue empty and returns the temp path's length.
TEST(ScriptedFailure, FailsTheNextCallsInOrderThenStops) {
    SimPlatform platform;
    platform.FailNext(PlatformCall::GetTempPathW, 5);
    platform.FailNext(PlatformCall::GetTempPathW, 0);
    char16_t buffer[260] = {};
    EXPECT_EQ(platform.GetTempPathW(260, buffer), 0u);
    EXPECT_EQ(platform.GetLastError(), 5u);
    EXPECT_EQ(platform.GetTempPathW(260, buffer), 0u);
    EXPECT_EQ(platform.GetLastError(), 0u) << "a failure that leaves no last error";
    EXPECT_EQ(platform.GetTempPathW(260, buffer), platform.tempPath.size());
}

// In the gtest build the platform's destructor reports the unfired failure through ADD_FAILURE.
// EXPECT_NONFATAL_FAILURE catches it and matches the message.
TEST(ScriptedFailure, ThatNeverFiredFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            SimPlatform platform;
            platform.FailNext(PlatformCall::WriteFile, 112);
        },
        "1 scripted platform failure(s) never fired");
}

// The one call consumes the first queued failure, so one of the two is still pending when the
// platform is destroyed.
TEST(ScriptedFailure, ThatFiredLessOftenThanScriptedFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            SimPlatform platform;
            platform.FailNext(PlatformCall::GetTempPathW, 3);
            platform.FailNext(PlatformCall::GetTempPathW, 3);
            char16_t buffer[260] = {};
            (void)platform.GetTempPathW(260, buffer);
        },
        "1 scripted platform failure(s) never fired");
}

} // namespace
