// The policy log's ring under a writer that laps its reader: every result taken is one the
// writer posted whole, in order, and nothing is taken twice.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/router/output/IOProcThread.h"

namespace {

using namespace driver::router;

TEST(PolicyLogRace, AReaderTakesWholeResultsInOrderWhileTheWriterLapsIt) {
    constexpr std::uint32_t kResults = 1'000'000;
    RtPolicyLog log;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        RtPolicyState s;
        for (std::uint32_t i = 1; i <= kResults; ++i) {
            s.frames = i;
            s.lastKr = static_cast<std::int32_t>(i);
            s.rateHz = i;
            s.last.period = i;
            s.retryCountdown = i;
            log.post(RtPolicyEvent::Failed, s);
        }
        done.store(true);
    });
    std::uint32_t last = 0, taken = 0;
    bool torn = false, outOfOrder = false;
    const auto take = [&](const RtPolicyLog::Result& r) {
        torn |= r.event != RtPolicyEvent::Failed || r.kr != static_cast<std::int32_t>(r.frames) ||
                r.rateHz != r.frames || r.periodTicks != r.frames || r.retryCallbacks != r.frames;
        outOfOrder |= r.frames <= last;
        last = r.frames;
        ++taken;
    };
    while (!done.load()) log.drain(take);
    writer.join();
    log.drain(take);
    EXPECT_FALSE(torn);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(last, kResults) << "the newest result is taken";
    EXPECT_GT(taken, 0u);
}

}  // namespace
