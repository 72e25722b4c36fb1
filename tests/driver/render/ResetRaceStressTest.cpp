// A producer pushing on its own thread while the render plays and resets are asked for. The
// reset's positions are the producer's to write, so a push never undoes a reset and a reset
// never loses a push; what plays is always newer than what played before it.

#include <atomic>
#include <thread>
#include <vector>

#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

class ResetRace : public RenderFixture {};

// Marker n: left 0.5, right n (exact in float up to 2^24), so scaling leaves right / left = 2n.
long decode(const float* frame) {
    if (!(std::fabs(frame[0]) > 1e-30f)) return -1;
    return std::lround(frame[1] / frame[0] / 2.0f);
}

TEST_F(ResetRace, PushesAndResetsThatOverlapLoseNothing) {
    constexpr std::uint32_t kFrames = 512;
    constexpr int kCallbacks = 10000;
    std::atomic<bool> stop{false};
    std::atomic<int> resetPushes{0}, badResetPushes{0};

    std::thread producer([&] {
        std::vector<float> v(kFrames * 2);
        std::uint32_t marker = 0;
        const std::uint32_t sizes[] = {512, 512, 512, 480};
        for (std::uint32_t i = 0; !stop.load(std::memory_order_acquire) && marker < (1u << 23); ++i) {
            const std::uint32_t n = sizes[i % 4];
            for (std::uint32_t f = 0; f < n; ++f) {
                v[2 * f] = 0.5f;
                v[2 * f + 1] = static_cast<float>(marker++);
            }
            const std::uint32_t ackBefore = state().fifoRequests.resetAck.load(std::memory_order_acquire);
            router->pushInterleaved(v.data(), n, 2, 1.0, 0, 0, 0, false);
            if (state().fifoRequests.resetAck.load(std::memory_order_acquire) != ackBefore) {
                // This push carried out a reset: it must sit at the start of the emptied FIFO.
                resetPushes.fetch_add(1);
                if (fifo().writePos.load() != n || fifo().readPos.load() != 0) badResetPushes.fetch_add(1);
            }
            if (i % 4 == 0) std::this_thread::yield();
        }
    });

    long lastPlayed = -1;
    std::uint64_t backwards = 0, played = 0;
    std::uint32_t seq = 0;
    for (int cb = 0; cb < kCallbacks; ++cb) {
        if (cb % 13 == 0) rt::store(stats().routerResetRequestSeq, ++seq);
        render(kFrames);
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const long m = decode(&out[2 * f]);
            if (m < 0) continue;
            if (m <= lastPlayed) ++backwards;
            lastPlayed = m;
            ++played;
        }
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
