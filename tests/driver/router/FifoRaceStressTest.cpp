// Producer and consumer on their own threads, with the producer flushing on push-size changes
// while the consumer reads. Every frame must be read at most once, in order, and every frame
// pushed must be read, counted as dropped, or still queued.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/driver/support/RouterFixture.h"

namespace {

using namespace driver::router;

class FifoRace : public testsupport::RouterFixture {
public:
    void SetUp() override { build(false); }
};

// The consumer's side of the protocol: read what is there, then commit the advance by
// compare-and-swap; a failed commit means the producer moved the read position meanwhile, and
// what was read is discarded.
TEST_F(FifoRace, FlushesNeverCauseADoubleReadOrAnUncountedFrame) {
    constexpr std::uint32_t kTotal = 600'000;  // markers stay exact in float
    router->signals.renderStarted.store(true);
    std::atomic<bool> producerDone{false};
    // Now and then the consumer pauses over a size change, so that flush has frames to drop:
    // left free it may keep the FIFO empty at every change.
    std::atomic<bool> holdConsumer{false};
    std::uint64_t consumed = 0, discardedReads = 0, outOfOrder = 0;
    float lastMarker = -1;

    std::thread consumer([&] {
        RouterFifo& fifo = router->fifo();
        std::vector<float> scratch(2 * 512);
        while (true) {
            const bool done = producerDone.load(std::memory_order_acquire);
            if (holdConsumer.load(std::memory_order_acquire) && !done) {
                std::this_thread::yield();
                continue;
            }
            const std::uint64_t r = fifo.readPos.load(std::memory_order_acquire);
            const std::uint64_t w = fifo.writePos.load(std::memory_order_acquire);
            if (w <= r) {
                if (done) break;
                std::this_thread::yield();
                continue;
            }
            const std::uint64_t n = std::min<std::uint64_t>(w - r, 512);
            for (std::uint64_t i = 0; i < n; ++i) scratch[i] = fifo.loadSample(((r + i) & kFifoMask) * 2);
            std::uint64_t expected = r;
            if (!fifo.readPos.compare_exchange_strong(expected, r + n, std::memory_order_acq_rel)) {
                ++discardedReads;
                continue;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                if (scratch[i] <= lastMarker) ++outOfOrder;
                lastMarker = scratch[i];
            }
            consumed += n;
        }
    });

    std::vector<float> buffer;
    std::uint32_t sent = 0;
    const std::uint32_t sizes[] = {256, 256, 256, 480, 480, 512, 128, 128, 128, 128};
    for (std::size_t i = 0; sent < kTotal; ++i) {
        // Three pushes of 256 (more than one read takes) queued before the change to 480.
        if (i % 80 == 0) holdConsumer.store(true, std::memory_order_release);
        const std::uint32_t frames = std::min(sizes[i % std::size(sizes)], kTotal - sent);
        buffer.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
        for (std::uint32_t f = 0; f < frames; ++f) buffer[2 * f] = static_cast<float>(sent + f);
        router->pushInterleaved(buffer.data(), frames, 2, 0, 0, 0, 0, false);
        sent += frames;
        if (i % 80 == 3) holdConsumer.store(false, std::memory_order_release);
        if (i % 64 == 0) std::this_thread::yield();
    }
    holdConsumer.store(false, std::memory_order_release);
    producerDone.store(true, std::memory_order_release);
    consumer.join();

    RouterFifo& fifo = router->fifo();
    EXPECT_EQ(outOfOrder, 0u);
    const std::uint64_t queued = fifo.fill();
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(consumed + fifo.droppedFrames.load() + queued, kTotal);
    EXPECT_GT(fifo.droppedFrames.load(), 0u) << "the size changes must have flushed something";
    EXPECT_GT(consumed, 0u);
}

}  // namespace
