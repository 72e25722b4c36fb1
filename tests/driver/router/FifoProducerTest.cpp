// The producer's push into the FIFO: channel mapping, capacity, records, flush and trim, and the
// signals it gives the control side.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "protocol/FieldAccess.h"
#include "tests/driver/support/RouterFixture.h"

namespace {

using namespace driver::router;

// Pushes known samples through pushInterleaved and then reads the FIFO's cursors, records and
// signals directly. No render runs here: tests that need one set its state by hand (renderStarted,
// the last callback's time), so the read cursor moves only when a push moves it. Time comes from
// the fixture's clock and advances only where a test says so.
class FifoProducer : public testsupport::RouterFixture {
protected:
    void SetUp() override { build(false); }

    // Frames whose left sample is their global index (a marker), right sample its negative.
    std::vector<float> markers(std::uint32_t frames, std::uint32_t channels = 2) {
        // Channels past the second keep 0.5, which differs from the whole-numbered markers after
        // frame 0.
        std::vector<float> v(static_cast<std::size_t>(frames) * channels, 0.5f);
        for (std::uint32_t f = 0; f < frames; ++f) {
            // The count runs on across calls, so a marker names its frame even when earlier frames
            // were dropped. Floats hold whole numbers exactly up to 2^24, far above the 20000 used
            // here.
            v[static_cast<std::size_t>(f) * channels] = static_cast<float>(next_);
            if (channels > 1) v[static_cast<std::size_t>(f) * channels + 1] = -static_cast<float>(next_);
            ++next_;
        }
        return v;
    }
    // The frame count is the vector's size divided by the channels, so both must describe the same
    // layout: 512 samples in two channels are 256 frames.
    void push(const std::vector<float>& v, std::uint32_t channels = 2, double timestamp = 0) {
        router->pushInterleaved(v.data(), static_cast<std::uint32_t>(v.size() / channels), channels, 1.0, timestamp,
                                0, 0, false);
    }
    // Positions run on without wrapping; the mask turns one into a frame slot, and doubling gives
    // its left sample. Position 3 reads samples 6 and 7.
    float left(std::uint64_t pos) { return router->fifo().loadSample((pos & kFifoMask) * 2); }
    float right(std::uint64_t pos) { return router->fifo().loadSample((pos & kFifoMask) * 2 + 1); }

    std::uint32_t next_ = 0;
};

// Mono goes to the left side alone, channels past the second are ignored, and NaN or infinity is
// stored as 0 so that it cannot reach the output.
TEST_F(FifoProducer, ChannelLayoutsReachTheStereoFifo) {
    struct Case {
        std::uint32_t channels;
        std::vector<float> frame;
        float left, right;
    } cases[] = {
        {1, {0.25f}, 0.25f, 0.0f},
        {2, {0.25f, -0.5f}, 0.25f, -0.5f},
        {6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 0.1f, 0.2f},
        {2, {NAN, INFINITY}, 0.0f, 0.0f},
    };
    // Each case pushes a single frame, so pos is both the slot to check and the count written so
    // far.
    std::uint64_t pos = 0;
    for (const auto& c : cases) {
        push(c.frame, c.channels);
        EXPECT_FLOAT_EQ(left(pos), c.left) << c.channels;
        EXPECT_FLOAT_EQ(right(pos), c.right) << c.channels;
        ++pos;
    }
    EXPECT_EQ(router->fifo().writePos.load(), pos);
}

// Nothing reads, so the capacity of 16384 is all there is: 20000 - 16384 = 3616 frames are
// skipped, and markers 3616 to 19999 stay. The ten frames pushed next are all counted as dropped,
// giving 3626.
TEST_F(FifoProducer, OverflowKeepsTheNewestFramesAndCountsTheRest) {
    push(markers(20000));
    auto& fifo = router->fifo();
    EXPECT_EQ(fifo.writePos.load(), 16384u);
    EXPECT_EQ(fifo.droppedFrames.load(), 3616u);
    EXPECT_FLOAT_EQ(left(0), 3616.0f) << "the oldest frames of the push were skipped";
    EXPECT_FLOAT_EQ(left(16383), 19999.0f);
    push(markers(10));
    EXPECT_EQ(fifo.writePos.load(), 16384u) << "a full FIFO takes nothing more";
    EXPECT_EQ(fifo.droppedFrames.load(), 3626u);
}

TEST_F(FifoProducer, RecordsDescribeEachPushAndChunk) {
    // Set before the first push, as the chunk records are written during the push.
    router->outputDevice.publishChunkFrames.store(100);
    push(markers(256), 2, 1000.0);
    push(markers(256), 2, 1256.0);
    auto& fifo = router->fifo();
    EXPECT_EQ(fifo.pushRecordCounter.load(), 2u);
    // Slots count from 0 but sequence numbers from 1, so the second push is slot 1 with pushSeq 2.
    const PushRecord& second = fifo.pushRecords[1];
    EXPECT_EQ(second.startPos.load(), 256u);
    EXPECT_EQ(second.endPos.load(), 512u);
    EXPECT_EQ(second.pushSeq.load(), 2u);
    EXPECT_DOUBLE_EQ(second.timestamp.load(), 1256.0);
    EXPECT_FALSE(second.cycleTimingValid.load()) << "no timing match";
    // Chunks of 100: the second push ends chunks at 356, 456 and 512.
    for (std::uint64_t end : {356u, 456u, 512u}) EXPECT_EQ(fifo.chunkRecords[end % kChunkRecordCount].endPos.load(), end);
    // Chunks restart with every push: this one begins at 256, where the push does, and the last,
    // from 456 to 512, is cut to 56 frames. A record is found by its end position modulo the
    // ring's size.
    EXPECT_EQ(fifo.chunkRecords[356 % kChunkRecordCount].startPos.load(), 256u);
    EXPECT_EQ(fifo.realWritePos.load(), 512u);
}

// The flush moves the read cursor up to the write cursor, 512 + 512 = 1024, before the new 256
// frames are written, so they survive and the write cursor ends at 1280. The render side is asked
// to clear as well.
TEST_F(FifoProducer, ASizeChangeAfterTheRenderStartedFlushesWhatIsQueued) {
    push(markers(512));
    router->signals.renderStarted.store(true);
    push(markers(512));  // same size: nothing flushed
    EXPECT_EQ(router->fifo().readPos.load(), 0u);
    push(markers(256));
    auto& fifo = router->fifo();
    EXPECT_EQ(fifo.readPos.load(), 1024u) << "the queued 1024 frames are skipped";
    EXPECT_EQ(fifo.realReadPos.load(), 1024u);
    EXPECT_EQ(fifo.droppedFrames.load(), 1024u);
    EXPECT_EQ(fifo.writePos.load(), 1280u);
    EXPECT_EQ(router->signals.consumerClearRequests.load(), 1u);
    EXPECT_GT(router->producer.pushSizeChangeDeadline.load(), clock.steadyNanos());
}

TEST_F(FifoProducer, AStalledRenderIsTrimmedToOneCallbackAndAMargin) {
    router->signals.renderStarted.store(true);
    router->outputCallback.activeCallbackFrames.store(256);
    // Stamped once and never renewed, so the render's age is 0 ms in the loop and 120 ms after the
    // clock moves.
    router->outputCallback.lastCallbackHostTime.store(clock.hostTicks());
    for (int i = 0; i < 8; ++i) push(markers(128));
    EXPECT_EQ(router->fifo().readPos.load(), 0u) << "a render 0 ms ago is not stalled";
    clock.advanceNanos(120'000'000);
    push(markers(128));
    auto& fifo = router->fifo();
    // One callback of 256 frames plus a margin of 64, so 320. Of the 1024 queued, 704 are dropped,
    // and the new push brings the fill to 448.
    const std::uint64_t keep = 256 + 64;
    EXPECT_EQ(fifo.fill(), keep + 128) << "trimmed to keep before this push was written";
    EXPECT_EQ(fifo.droppedFrames.load(), 8u * 128 - keep);
}

// The second push leaves the wake counter at 1, so a producer pushing steadily does not wake the
// loop each time.
TEST_F(FifoProducer, IdlePushesWakeTheControlLoopOnce) {
    router->outputDevice.powerState.store(1);
    push(markers(64));
    push(markers(64));
    EXPECT_TRUE(router->signals.activitySeen.load());
    EXPECT_TRUE(router->signals.reprimeRequested.load());
    EXPECT_EQ(router->signals.controlWakeCounter.load(), 1u);
}

// The size asked for is half the push, 512 / 2 = 256. The count must then stay at 1, first with
// that size already applied, then with a fixed target set.
TEST_F(FifoProducer, UrgentHalfBufferIsAskedOnlyUnderTheHalfSizeRule) {
    push(markers(512));
    EXPECT_EQ(router->signals.urgentRequestCount.load(), 1u);
    EXPECT_EQ(router->signals.urgentBufferFrames.load(), 256u);
    router->outputDevice.appliedOutputBufferFrames.store(256);
    push(markers(512));
    EXPECT_EQ(router->signals.urgentRequestCount.load(), 1u) << "the output already runs at half the push";
    rt::store(stats().outputBufferFramesTarget, 128u);
    push(markers(1024));
    EXPECT_EQ(router->signals.urgentRequestCount.load(), 1u) << "a fixed output buffer is not overridden";
}

// silenceSinceTime holds the start of the silence, not the latest silent push, and 0 means the
// producer is audible. The second silent push comes 10 ms later and must not move it.
TEST_F(FifoProducer, SilenceIsTrackedFromTheFirstSilentPush) {
    std::vector<float> silent(2 * 512, 0.0f);
    push(silent);
    const auto since = router->producer.silenceSinceTime.load();
    EXPECT_EQ(since, clock.steadyNanos());
    clock.advanceNanos(10'000'000);
    push(silent);
    EXPECT_EQ(router->producer.silenceSinceTime.load(), since);
    push(markers(512));
    EXPECT_EQ(router->producer.silenceSinceTime.load(), 0);
    EXPECT_EQ(router->producer.lastAudiblePushTime.load(), clock.steadyNanos());
}

TEST_F(FifoProducer, AToneIsAudibleWhateverSamplesItsZerosFallOn) {
    // 6 kHz and 12 kHz at 48 kHz are zero on every fourth sample; a lone click on the last one.
    const auto tone = [](double hz) {
        std::vector<float> v(2 * 512);
        for (std::size_t f = 0; f < 512; ++f)
            v[2 * f] = v[2 * f + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(f) / 48000));
        return v;
    };
    std::vector<float> click(2 * 512, 0.0f);
    // The right sample of the last frame: a scan that skips samples, stops early or looks at the
    // left side only would miss it.
    click.back() = 0.5f;
    for (const auto& pushed : {tone(6000), tone(12000), click}) {
        // Starts a silence first, so that the push under test has something to end.
        push(std::vector<float>(2 * 512, 0.0f));
        ASSERT_NE(router->producer.silenceSinceTime.load(), 0);
        // Separates the two pushes in time, so lastAudiblePushTime can only match if the second
        // push set it.
        clock.advanceNanos(10'000'000);
        push(pushed);
        EXPECT_EQ(router->producer.silenceSinceTime.load(), 0);
        EXPECT_EQ(router->producer.lastAudiblePushTime.load(), clock.steadyNanos());
    }
}

// Twenty pushes 62 ms apart, checked one by one: refreshing the time on only some of them would
// fail.
TEST_F(FifoProducer, ActivityIsRefreshedOnEveryPush) {
    for (int i = 0; i < 20; ++i) {
        clock.advanceNanos(62'000'000);
        push(markers(64));
        EXPECT_EQ(router->producer.lastPushActivityTime.load(), clock.steadyNanos());
    }
}

// Null data, zero frames and zero channels are each turned away before the write cursor moves. The
// samples in v belong to the test, so they outlive the router that is replaced.
TEST_F(FifoProducer, NothingIsTakenOnceTheRouterStopped) {
    auto v = markers(64);
    router.reset();
    build(false);
    router->pushInterleaved(nullptr, 64, 2, 0, 0, 0, 0, false);
    router->pushInterleaved(v.data(), 0, 2, 0, 0, 0, 0, false);
    router->pushInterleaved(v.data(), 64, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(router->fifo().writePos.load(), 0u);
}

}  // namespace
