/*
 * Drives a run loop by hand on a manual clock, so that timers, delayed blocks and blocks posted
 * from another thread run without real waiting. The tests schedule work, step the loop and compare
 * a log whose entries carry the simulated time at which each block ran.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/app/SteppedRunLoop.h"

namespace platform::app {
namespace {

// The clock is declared first because the scoped clock and the loop are both constructed from it,
// and it must outlive them.
struct SteppedLoop : ::testing::Test {
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    SteppedRunLoop loop{clock};
    std::vector<std::string> log;

    // Takes one second off the reading, so that a block run before any stepping is stamped 0.
    double seconds() const { return double(clock.steadyNanos() - 1'000'000'000) / 1e9; }
    void note(const std::string& what) { log.push_back(what + "@" + std::to_string(int(seconds() * 1000))); }
};

TEST_F(SteppedLoop, FiresTimersAndDelayedBlocksInTimeOrderEachAtItsOwnTime) {
    loop.after(0.5, [&] { note("route"); });
    loop.after(8.0, [&] { note("unlock"); });
    const auto heartbeat = loop.startTimer(0.5, [&] { note("beat"); });
    loop.after(0.5, [&] { note("volume"); });  // ties at 500 ms run in scheduling order

    // Four blocks run: three at 500 ms and the second beat at 1000 ms, so work due exactly at the
    // end of the span is included.
    EXPECT_EQ(loop.runFor(1.0), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"route@500", "beat@500", "volume@500", "beat@1000"}));
    loop.stopTimer(heartbeat);
    log.clear();
    // This runs from 1 s to 9 s. The unlock block was scheduled at 0 s, so it comes due at 8000 ms
    // and not 8 s after this call.
    loop.runFor(8.0);
    EXPECT_EQ(log, std::vector<std::string>{"unlock@8000"});
    EXPECT_EQ(loop.scheduledCount(), 0u);
}

TEST_F(SteppedLoop, ATimerCanStopItselfAndBlocksCanScheduleMore) {
    int ticks = 0;
    RunLoop::TimerId id = 0;
    // The callback captures id by reference because the value is assigned only after startTimer
    // returns, before the loop is first stepped.
    id = loop.startTimer(1.0, [&] {
        // Stopping the timer does not cut the running callback short: the third tick still
        // schedules its block, hence the entry at 3250 ms.
        if (++ticks == 3) loop.stopTimer(id);
        loop.after(0.25, [&] { note("after-tick"); });
    });
    loop.runFor(10.0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"after-tick@1250", "after-tick@2250", "after-tick@3250"}));
}

TEST_F(SteppedLoop, AsyncFromAnotherThreadRunsOnTheSteppingThreadAtTheCurrentTime) {
    std::thread::id ranOn;
    std::thread poster([&] { loop.async([&] { ranOn = std::this_thread::get_id(); note("hop"); }); });
    poster.join();
    EXPECT_EQ(log.size(), 0u);  // nothing runs until the loop is stepped
    loop.runPending();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(log, std::vector<std::string>{"hop@0"});
}

TEST_F(SteppedLoop, ACancelledScopeSilencesItsBlocks) {
    int ran = 0;
    {
        // Both wrapped blocks are queued before the scope ends and the loop is stepped only
        // afterwards, so neither may run. The count of 1 comes from the living scope alone.
        CancelScope scope;
        loop.after(1.0, scope.wrap([&] { ++ran; }));
        loop.async(scope.wrap([&] { ++ran; }));
    }
    CancelScope living;
    loop.after(1.0, living.wrap([&] { ++ran; }));
    loop.runFor(2.0);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace platform::app
