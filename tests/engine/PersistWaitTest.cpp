// The one request the client waits for, run on a manual clock: the poll sleep advances it, and
// the plug-in's side acknowledges (or not) at a chosen time.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "app/engine/EngineRequests.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using namespace std::chrono_literals;
using enginetest::EngineTest;
using enginetest::PrintTo;
using enginetest::PluginSide;

enum class Peer { Silent, AcknowledgesRequest, AcknowledgesOtherValue };

struct WaitCase {
    const char* label;
    std::uint32_t timeoutMs;
    Peer peer;
    // Milliseconds on the manual clock since the start. The peer acts only inside a poll sleep, so
    // 120 takes effect on the third poll, at 150.
    std::int64_t peerAfterMs;
    bool expected;
    // The wait stops only once the clock is past the timeout. With 100 the clock reads exactly 100
    // after two polls, so a third follows; with 99 the second poll is already past it and the
    // last.
    int expectedPolls;
};

class PersistWaitTest : public EngineTest, public ::testing::WithParamInterface<WaitCase> {
protected:
    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
};

TEST_P(PersistWaitTest, PollsEvery50msUntilAcknowledgedOrTimedOut) {
    const WaitCase& c = GetParam();
    PluginSide plugin;
    const std::int64_t start = clock_.steadyNanos();
    int polls = 0;
    // Stands in for the real sleep. Advancing the clock here is what lets the wait time out;
    // without it a silent peer would keep the loop running.
    engine::setPollSleep([&](std::chrono::milliseconds d) {
        ++polls;
        clock_.advanceNanos(std::chrono::nanoseconds(d).count());
        const bool due = clock_.steadyNanos() - start >= c.peerAfterMs * 1'000'000;
        if (c.peer == Peer::Silent || !due) return;
        const std::uint32_t seq = rt::load(plugin.stats().persistDefaultsRequestSeq);
        // seq + 7 differs from the old acknowledgement and is larger than the request, so a wait
        // that accepted any change or any later value would wrongly succeed.
        rt::store(plugin.stats().persistDefaultsAck, c.peer == Peer::AcknowledgesRequest ? seq : seq + 7u);
    });

    EXPECT_EQ(QuorraToneRTPersistRuntimeDefaultsAndWait(c.timeoutMs), c.expected);
    EXPECT_EQ(polls, c.expectedPolls);
    // One step up from zero however many polls ran: polling must not repeat the request.
    EXPECT_EQ(rt::load(plugin.stats().persistDefaultsRequestSeq), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PersistWaitTest,
    ::testing::Values(
        // The number of polls is timeout / 50 + 1.
        WaitCase{"ZeroTimeoutPollsOnce", 0, Peer::Silent, 0, false, 1},
        WaitCase{"SettingsResetTimeoutPolls61Times", 3000, Peer::Silent, 0, false, 61},
        WaitCase{"AcknowledgedAfter120ms", 3000, Peer::AcknowledgesRequest, 120, true, 3},
        WaitCase{"AcknowledgedOnThePollAtTheTimeout", 100, Peer::AcknowledgesRequest, 150, true, 3},
        WaitCase{"AcknowledgedJustTooLate", 99, Peer::AcknowledgesRequest, 150, false, 2},
        WaitCase{"AcknowledgementMustBeEqual", 200, Peer::AcknowledgesOtherValue, 0, false, 5}),
    enginetest::ByLabel{});

TEST_F(EngineTest, LongestTimeoutEndsOnceTheClockHasPassedIt) {
    // Counting elapsed milliseconds in 32 bits would wrap here and never end.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    PluginSide plugin;
    int polls = 0;
    engine::setPollSleep([&](std::chrono::milliseconds) {
        ++polls;
        // One step is 2^32 ms, one more than the timeout, and would become 0 if cut to 32 bits.
        // The cast comes before the addition so that max() + 1 does not itself wrap.
        clock.advanceNanos((static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) + 1) * 1'000'000);
    });
    EXPECT_FALSE(QuorraToneRTPersistRuntimeDefaultsAndWait(std::numeric_limits<std::uint32_t>::max()));
    EXPECT_EQ(polls, 1);
}

TEST_F(EngineTest, FailedRequestWaitsForNothing) {
    int polls = 0;
    engine::setPollSleep([&](std::chrono::milliseconds) { ++polls; });
    // No PluginSide exists here, so there is no block to take the request, and the call must
    // return before its first sleep.
    EXPECT_FALSE(QuorraToneRTPersistRuntimeDefaultsAndWait(3000));
    EXPECT_EQ(polls, 0);
}

}  // namespace
