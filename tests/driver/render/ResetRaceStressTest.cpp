// A producer pushing on its own thread while the render plays and resets are asked for. The
// reset's positions are the producer's to write, so a push never undoes a reset and a reset
// never loses a push; what plays is always newer than what played before it.

#include <atomic>
#include <thread>
#include <vector>

#include "tests/driver/render/RenderFixture.h"
#include "tests/driver/render/WideMarkers.h"

namespace {

using namespace rendertest;

class ResetRace : public RenderFixture {};

TEST_F(ResetRace, PushesAndResetsThatOverlapLoseNothing) {
    constexpr std::uint32_t kFrames = 512;
    constexpr int kCallbacks = 10000;
    std::atomic<bool> stop{false};
    std::atomic<int> resetPushes{0}, badResetPushes{0};
    // Producer and render keep pace, the producer a few pushes ahead, as the two device clocks
    // would make them: left free, one runs far ahead on a loaded machine, and the render's clock
    // then sees a stopped stream (or the producer finishes before the render starts).
    constexpr int kWindow = 4;
    std::atomic<int> callbacksDone{0}, pushesDone{0};
    std::atomic<std::int64_t> newestPushed{-1};

    // A latency target of two pushes: the render then keeps stock against the threads' jitter,
    // where the default 8 frames would hard-resync on most callbacks and leave nothing to judge.
    rt::store(stats().latencyStrategy, 1024u);
    std::thread producer([&] {
        std::vector<float> v(std::size_t{544} * 2);
        std::int64_t marker = 0;
        // Sizes vary (the start-up's phase follows them) but average one callback.
        const std::uint32_t sizes[] = {512, 544, 512, 480};
        for (std::uint32_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
            while (static_cast<int>(i) > callbacksDone.load(std::memory_order_acquire) + kWindow &&
                   !stop.load(std::memory_order_acquire))
                std::this_thread::yield();
            const std::uint32_t n = sizes[i % 4];
            for (std::uint32_t f = 0; f < n; ++f) wideMarkerFrame(marker++, &v[2 * f]);
            const std::uint32_t ackBefore = state().fifoRequests.resetAck.load(std::memory_order_acquire);
            // Published before the push: its frames can play before pushInterleaved returns.
            newestPushed.store(marker - 1, std::memory_order_release);
            router->pushInterleaved(v.data(), n, 2, 1.0, 0, 0, 0, false);
            pushesDone.store(static_cast<int>(i) + 1, std::memory_order_release);
            if (state().fifoRequests.resetAck.load(std::memory_order_acquire) != ackBefore) {
                // This push carried out a reset: it must sit at the start of the emptied FIFO (the
                // render may have read some of it already).
                resetPushes.fetch_add(1);
                if (fifo().writePos.load() != n || fifo().readPos.load() > n) badResetPushes.fetch_add(1);
            }
            if (i % 4 == 0) std::this_thread::yield();
        }
    });

    std::int64_t lastPlayed = -1;
    std::uint64_t backwards = 0, played = 0;
    std::uint32_t seq = 0;
    for (int cb = 0; cb < kCallbacks; ++cb) {
        while (cb > pushesDone.load(std::memory_order_acquire) + kWindow) std::this_thread::yield();
        // Resets further apart than the start-up's 150 ms alignment bound (29 callbacks are
        // 309 ms), so every start can complete by padding and not only by a lucky alignment.
        if (cb % 29 == 0) rt::store(stats().routerResetRequestSeq, ++seq);
        rt::store(stats().phaseLockStatus, 0u);  // the clock servo's lock, which resyncs clear
        render(kFrames);
        // Time moves as the device plays, so a start-up waiting for alignment times out and pads.
        advanceFrames(kFrames);
        const std::int64_t newest = newestPushed.load(std::memory_order_acquire);
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const long wrapped = decodeWideMarker(&out[2 * f]);
            if (wrapped < 0) continue;
            const std::int64_t m = unwrapWideMarker(wrapped, newest);
            if (m <= lastPlayed) ++backwards;
            lastPlayed = m;
            ++played;
        }
        callbacksDone.store(cb + 1, std::memory_order_release);
        if (cb % 8 == 0) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    producer.join();

    EXPECT_EQ(backwards, 0u) << "a frame played again, or an older one after a newer";
    EXPECT_GT(played, 0u);
    EXPECT_GT(resetPushes.load(), 0) << "resets were carried out while pushing";
    EXPECT_EQ(badResetPushes.load(), 0);
    EXPECT_LE(fifo().readPos.load(), fifo().writePos.load());
    EXPECT_LE(fifo().realReadPos.load(), fifo().realWritePos.load());
}

}  // namespace
