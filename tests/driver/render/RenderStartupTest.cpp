// Start-up through the render: an aligned wait-for-fill start, the 150 ms bound, the pad the
// producer lays down (silent, the smallest that aligns), and the start from the newest push
// record.

#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

class RenderStartup : public RenderFixture {
protected:
    // The fixed cursor can place itself once the output has a time stamp.
    void giveOutputTimeline() { setOutputHostTime(hostNow() + 1000); }
    // A start fades in from a gain of exactly 0, so the first frame of a buffer may be silent.
    void expectMarkers(std::size_t from, std::size_t to, std::uint64_t first) {
        const auto m = markers();
        for (std::size_t f = from; f < to; ++f) {
            if (f == 0 && m[f] == -1) continue;
            ASSERT_EQ(m[f], static_cast<int>((first + f - from) % kMarkerSpan)) << "frame " << f;
        }
    }
};

TEST_F(RenderStartup, AlignedPushesStartOnePeriodBehindTheWritePosition) {
    push(512);
    push(512);
    giveOutputTimeline();
    render(512);

    EXPECT_TRUE(router->signals.renderStarted.load());
    EXPECT_EQ(state().startDiagnostics.write, 1024u);
    EXPECT_EQ(state().startDiagnostics.read, 512u) << "read = write - 512";
    EXPECT_EQ(state().startDiagnostics.pad, 0u);
    EXPECT_EQ(state().fifoRequests.padSeq.load(), 0u) << "no pad asked for";
    expectMarkers(0, 512, 512);
    EXPECT_EQ(rt::load(stats().renderEventCount), 1u);
    EXPECT_EQ(rt::load(stats().referenceRunning), 1u);
}

TEST_F(RenderStartup, TooLittleAudioStaysSilentWithoutStarting) {
    push(256);
    render(512);
    EXPECT_TRUE(allSilent());
    EXPECT_FALSE(router->signals.renderStarted.load());
    EXPECT_EQ(state().waitStartHostTime, 0u) << "the wait starts only once a period is buffered";
}

TEST_F(RenderStartup, AnUnalignedWriteWaitsAtMost150MsThenIsPadded) {
    state().applied.snapIngressOffsetFrames.store(32);  // pushes of 480 land on phase 0, not 32
    push(480);
    push(480);
    struct Step {
        std::int64_t elapsedMs;
        bool padAskedFor;
    } steps[] = {{0, false}, {100, false}, {149, false}, {150, true}};
    std::int64_t at = 0;
    for (const auto& s : steps) {
        advanceMs(s.elapsedMs - at);
        at = s.elapsedMs;
        render(512);
        EXPECT_TRUE(allSilent()) << s.elapsedMs;
        EXPECT_FALSE(router->signals.renderStarted.load()) << s.elapsedMs;
        EXPECT_EQ(state().fifoRequests.padSeq.load() != 0, s.padAskedFor) << s.elapsedMs << " ms";
    }
    EXPECT_EQ(writePos(), 960u) << "the render never moves the write position itself";
}

TEST_F(RenderStartup, ThePadIsTheSmallestAlignedOneAndItsFramesAreSilent) {
    state().applied.snapIngressOffsetFrames.store(32);
    push(480);
    push(480);  // markers 0..959, write 960
    render(512);
    advanceMs(150);
    render(512);  // asks for the pad
    push(480);    // the producer pads 32 frames at 960, then writes markers 960.. at 992
    EXPECT_EQ(writePos(), 992u + 480u);
    EXPECT_EQ(state().fifoRequests.padFramesTotal.load(), 32u);

    giveOutputTimeline();
    render(512);
    ASSERT_TRUE(router->signals.renderStarted.load());
    EXPECT_EQ(state().startDiagnostics.pad, 32u);
    EXPECT_EQ(state().startDiagnostics.write, 992u);
    EXPECT_EQ(state().startDiagnostics.read, 480u);
    EXPECT_EQ(992u % 480u, 32u) << "the write position sits on the ingress phase";
    expectMarkers(0, 480, 480);
    for (std::size_t f = 480; f < 512; ++f) {
        EXPECT_EQ(out[2 * f], 0.0f) << "padded frame " << f;
        EXPECT_EQ(out[2 * f + 1], 0.0f) << "padded frame " << f;
    }
}

TEST_F(RenderStartup, TheNewestTimedPushRecordWins) {
    for (int i = 0; i < 3; ++i) push(512, /*timed=*/true);  // records at 0, 512, 1024
    giveOutputTimeline();
    render(512);
    ASSERT_TRUE(router->signals.renderStarted.load());
    EXPECT_EQ(state().waitStartHostTime, 0u) << "no wait for fill";
    expectMarkers(0, 512, 1024);
    EXPECT_EQ(readPos(), 1536u);
}

TEST_F(RenderStartup, ARecordTooFarBehindIsNotUsed) {
    push(512, true);
    for (int i = 0; i < 3; ++i) push(512);  // untimed; the timed one is 2048 behind, beyond 2 M
    giveOutputTimeline();
    render(512);
    EXPECT_EQ(state().startDiagnostics.write, 2048u) << "started by the wait for fill instead";
}

TEST_F(RenderStartup, AStartAfterAResetCountsANewGeneration) {
    push(512);
    push(512);
    rt::store(stats().routerResetRequestSeq, 5u);
    render(512);  // reset served; the producer has not reset the positions yet
    EXPECT_TRUE(allSilent());
    push(512);
    push(512);  // the first of these resets the positions
    EXPECT_EQ(writePos(), 1024u);
    const std::uint32_t generation = rt::load(stats().resetGeneration);
    render(512);
    EXPECT_TRUE(router->signals.renderStarted.load());
    EXPECT_EQ(rt::load(stats().resetGeneration), generation + 1);
    render(512);
    EXPECT_EQ(rt::load(stats().resetGeneration), generation + 1) << "once per reset";
}

}  // namespace
