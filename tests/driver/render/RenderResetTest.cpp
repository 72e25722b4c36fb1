// The reset asked for through routerResetRequestSeq: served once per sequence value, carried out
// on the FIFO by the producer, and leaving a pad credit that covers the start.

#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

// Takes a router on a manual clock through a reset and checks which side does which part of it. A
// test stores a sequence number in the shared stats, and the next render call acknowledges it and
// stops playback; the FIFO positions move only when a later push carries out what the render asked
// for. The calls therefore have to come in that order: request, render, push. playOne supplies a
// running stream where a test needs one to stop.
class RenderReset : public RenderFixture {
protected:
    // One callback of timed audio, played by the fixed cursor without a miss.
    void playOne() {
        // The audio and the output time stamp agree: both lie 512 frames ahead, and at 48 kHz a
        // frame is 500 host ticks, so the stamp is 256000 ticks from now.
        push(512, true, 512);
        setOutputHostTime(hostNow() + static_cast<std::uint64_t>(512 * ticksPerFrame()));
        render(512);
        advanceFrames(512);
    }
};

TEST_F(RenderReset, TheSameSequenceValueResetsOnce) {
    playOne();
    ASSERT_TRUE(router->signals.renderStarted.load());
    // Seeded by hand, so that the 0 read after the reset shows the reset cleared it.
    state().underflow.events.store(7);

    rt::store(stats().routerResetRequestSeq, 9u);
    render(512);
    EXPECT_EQ(rt::load(stats().routerResetAck), 9u);
    EXPECT_FALSE(router->signals.renderStarted.load());
    EXPECT_EQ(state().underflow.events.load(), 0u);
    EXPECT_EQ(state().fifoRequests.resetSeq.load(), 1u);

    playOne();
    ASSERT_TRUE(router->signals.renderStarted.load()) << "a new start after the reset";
    state().underflow.events.store(3);
    playOne();
    EXPECT_TRUE(router->signals.renderStarted.load()) << "the same value again: no second reset";
    EXPECT_EQ(state().underflow.events.load(), 3u);
    EXPECT_EQ(state().fifoRequests.resetSeq.load(), 1u);

    // 0 differs from the served 9, yet must not count as a new request.
    rt::store(stats().routerResetRequestSeq, 0u);
    playOne();
    EXPECT_EQ(state().fifoRequests.resetSeq.load(), 1u) << "0 asks for nothing";
}

TEST_F(RenderReset, TheProducerResetsThePositionsAtItsNextPush) {
    for (int i = 0; i < 4; ++i) push(512, true);
    render(512);
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    EXPECT_EQ(writePos(), 2048u) << "not yet: the write position is the producer's";
    render(512);
    EXPECT_TRUE(allSilent()) << "silent while the reset is pending";
    // The reset comes before the write within this push, so the 256 frames land at position 0 and
    // the write position ends at 256, not at 2048 + 256.
    push(256, true);
    EXPECT_EQ(writePos(), 256u);
    EXPECT_EQ(readPos(), 0u);
    EXPECT_EQ(fifo().realWritePos.load(), 256u);
    EXPECT_EQ(fifo().realReadPos.load(), 0u);
    EXPECT_EQ(fifo().pushRecordCounter.load(), 1u) << "records restart with this push";
    EXPECT_FALSE(state().fifoRequests.resetPending());
}

TEST_F(RenderReset, TheProducerStartsItsSilenceCountOverAtItsNextPush) {
    pushSilence(512);
    const std::int64_t silentSince = clock.steadyNanos();
    advanceMs(10);
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    EXPECT_EQ(router->producer.silenceSinceTime.load(), silentSince) << "the producer's to clear";
    advanceMs(10);
    pushSilence(512);
    // This is 20 ms after silentSince; a count carried across the reset would still give the older
    // time.
    EXPECT_EQ(router->producer.silenceSinceTime.load(), clock.steadyNanos()) << "silent since the reset";
}

TEST_F(RenderReset, PadCreditComesFromTheVirtualBufferOrTheOutputBuffer) {
    struct Case {
        const char* what;
        std::uint32_t virtualFrames, outputFrames;
        std::uint64_t credit;
    } cases[] = {
        {"virtual buffer", 1024, 256, 1024},
        {"output buffer when the virtual one is 0", 0, 256, 256},
        {"512 when both are 0", 0, 0, 512},
        {"capped at 16383", 100000, 0, 16383},
    };
    // Counts up per case, because a repeated value would not be served and padCredit would keep
    // the last case's figure.
    std::uint32_t seq = 0;
    for (const auto& c : cases) {
        rt::store(stats().virtualBufferFrames, c.virtualFrames);
        router->outputDevice.appliedOutputBufferFrames.store(c.outputFrames);
        rt::store(stats().routerResetRequestSeq, ++seq);
        render(512);
        EXPECT_EQ(state().padCredit, c.credit) << c.what;
    }
}

TEST_F(RenderReset, PadCreditFillsTheStartWithSilenceInsteadOfAMiss) {
    rt::store(stats().routerModeRequest, 1u);  // phase-only: starts four frames behind the write
    rt::store(stats().virtualBufferFrames, 300u);
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    push(512);
    render(512);  // 4 frames taken, 300 from the credit, 208 missing
    // The callback needs 512 frames: 512 - 4 - 300 = 208 stay missing, counted as one event.
    EXPECT_EQ(state().padCredit, 0u);
    EXPECT_EQ(state().fifoRequests.padFramesTotal.load(), 300u);
    EXPECT_EQ(state().underflow.events.load(), 1u);
    EXPECT_EQ(state().underflow.lastDeficit.load(), 208u);
    EXPECT_EQ(state().underflow.payloadHardMiss.frames.load(), 208u);
    EXPECT_EQ(state().capStockFrames, 508u) << "missing frames and the credit used are stock";
}

}  // namespace
