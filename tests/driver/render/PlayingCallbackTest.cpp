// The drops of a playing callback: a callback gap, a callback size change, the cap window and a
// requested cap-stock clear, each counted as dropped; and audio that flows without a miss once
// the cursor follows the timeline, whether the output's callbacks match the pushes or not.

#include "tests/driver/render/RenderFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace rendertest;

class PlayingCallback : public RenderFixture {
protected:
    // Two periods, one callback: playing, with nothing left buffered.
    void startPlaying(std::uint32_t frames) {
        push(frames);
        push(frames);
        setOutputHostTime(hostNow() + 1000);
        render(frames);
        ASSERT_TRUE(router->signals.renderStarted.load());
        ASSERT_EQ(fifo().fill(), 0u);
    }
    std::uint64_t dropped() { return fifo().droppedFrames.load(); }
};

TEST_F(PlayingCallback, AGapDropsEverythingBuffered) {
    startPlaying(512);
    push(900);
    router->outputCallback.callbackGapFlag.store(true);  // the output callback saw 130 ms without a callback
    advanceMs(130);
    const std::uint64_t before = dropped();
    render(512);
    EXPECT_EQ(dropped() - before, 900u);
    EXPECT_FALSE(router->outputCallback.callbackGapFlag.load()) << "taken";
    EXPECT_TRUE(allSilent()) << "what was dropped is not played";
}

TEST_F(PlayingCallback, ACallbackSizeChangeKeepsOneCallback) {
    startPlaying(256);
    for (int i = 0; i < 8; ++i) push(256);  // 2048 buffered
    const std::uint64_t before = dropped();
    const std::uint64_t write = writePos();
    render(512);
    EXPECT_EQ(dropped() - before, 2048u - 512u);
    const auto m = markers();
    EXPECT_EQ(m[0], static_cast<int>((write - 512) % kMarkerSpan)) << "the newest 512 frames play";
    EXPECT_EQ(m[511], static_cast<int>((write - 1) % kMarkerSpan));
}

struct CapCase {
    const char* what;
    std::uint32_t fill;
    std::uint64_t dropped;
};
TESTSUPPORT_PRINTS_AS_WHAT(CapCase)

class CapWindow : public PlayingCallback, public ::testing::WithParamInterface<CapCase> {};

TEST_P(CapWindow, KeepsLsAboveACallbackAndCutsBeyond) {
    rt::store(stats().latencyStrategy, 64u);
    startPlaying(512);
    setOutputHostTime(0);  // no timeline: the payload reader plays, from the cut read position
    push(GetParam().fill);
    const std::uint64_t before = dropped();
    render(512);
    EXPECT_EQ(dropped() - before, GetParam().dropped);
}

// LS 64 and 512-frame callbacks: the threshold is max(32, 64, 1) = 64 above one callback.
INSTANTIATE_TEST_SUITE_P(Cases, CapWindow,
                         ::testing::Values(CapCase{"576 kept", 576, 0}, CapCase{"577 cut to 512", 577, 65},
                                           CapCase{"1000 cut to 512", 1000, 488}),
                         testsupport::caseName<CapCase>);

TEST_F(PlayingCallback, ACapStockClearDropsTheExcessOverLsAndLeadAndAcknowledges) {
    startPlaying(512);
    push(700);
    rt::store(stats().adaptiveLeadFrames, 2u);
    rt::store(stats().capStockClearRequestSeq, 3u);
    const std::uint64_t before = dropped();
    render(512);
    EXPECT_EQ(rt::load(stats().capStockClearAck), 3u);
    EXPECT_EQ(rt::load(stats().capStockLastClearedFrames), 700u - 10u);
    EXPECT_EQ(dropped() - before, 690u);
    push(512);
    render(512);
    EXPECT_EQ(dropped() - before, 690u) << "a request is served once";
}

struct FlowCase {
    const char* what;
    std::uint32_t frames;  // of each callback; pushes are 512
};
TESTSUPPORT_PRINTS_AS_WHAT(FlowCase)

class TimelineFlow : public PlayingCallback, public ::testing::WithParamInterface<FlowCase> {};

// Each push is presented one push after it is made; the output plays what is presented. An
// output smaller than the push plays several callbacks from one push, and the cap window, which
// trims the read position to one callback, must not take from the cursor what they still need.
TEST_P(TimelineFlow, AudioFlowsCompleteAndInOrder) {
    constexpr std::uint32_t kPush = 512;
    const std::uint32_t frames = GetParam().frames;
    std::int64_t expected = -1;
    float steadyLeft = 0.0f;
    std::uint64_t droppedAtSteady = 0;
    for (std::uint32_t cb = 0; cb < 800; ++cb) {
        if (cb * frames % kPush == 0) push(kPush, /*timed=*/true, /*presentDelay=*/kPush);
        setOutputHostTime(hostNow() + static_cast<std::uint64_t>(frames * ticksPerFrame()));
        render(frames);
        ASSERT_TRUE(router->signals.renderStarted.load()) << cb;
        const auto m = markers();
        for (std::uint32_t f = 0; f < frames; ++f) {
            if (expected < 0) {
                if (m[f] < 0) continue;  // the fade-in's first frame
                expected = m[f];
            }
            ASSERT_EQ(m[f], expected % kMarkerSpan) << "callback " << cb << " frame " << f;
            ++expected;
            // Past the start's ramps the level is steady: nothing ramps a continuous stream.
            if (cb == 100 && f == 0) {
                steadyLeft = out[0];
                droppedAtSteady = dropped();
            }
            if (cb >= 100) {
                ASSERT_EQ(out[2 * f], steadyLeft) << "callback " << cb << " frame " << f;
            }
        }
        advanceFrames(frames);
    }
    EXPECT_EQ(state().underflow.events.load(), 0u);
    EXPECT_EQ(rt::load(stats().fixedCursorActive), 1u);
    // The cap window trims the read position the cursor reads below; nothing it plays is lost.
    EXPECT_EQ(dropped(), droppedAtSteady) << "frames that played were counted as dropped";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TimelineFlow,
                         ::testing::Values(FlowCase{"one callback a push", 512}, FlowCase{"two callbacks a push", 256},
                                           FlowCase{"four callbacks a push", 128}),
                         testsupport::caseName<FlowCase>);

// The cursor's diagnostics: its latency stands for the host-time latency, and leaving the stream
// it played for another point of the timeline is a jump.
TEST_F(PlayingCallback, TheFixedCursorReportsItsLatencyAndItsJumps) {
    rt::store(stats().fixedCursorLatencyFrames, 1000u);
    const FixedCursorDiagnostics& d = state().cursorDiag;
    const auto play = [&](double outputAheadFrames) {
        push(512, /*timed=*/true, /*presentDelay=*/512);
        setOutputHostTime(static_cast<std::uint64_t>(static_cast<double>(hostNow()) + outputAheadFrames * ticksPerFrame()));
        render(512);
        advanceFrames(512);
    };
    for (int cb = 0; cb < 20; ++cb) play(512);
    EXPECT_EQ(d.latency.load(), 1000u);
    EXPECT_TRUE(d.hostLatencyValid.load());
    EXPECT_EQ(d.hostLatencyAverage.load(), 1000.0);
    EXPECT_EQ(d.hostLatencyP95.load(), 1000.0);
    EXPECT_TRUE(d.positionFound.load());
    ASSERT_TRUE(d.timelineFound.load());
    ASSERT_EQ(d.timelinePosition.load(), d.position.load()) << "settled on the timeline";
    const std::uint64_t jumps = d.jumpCount.load();
    const std::uint64_t backward = d.backwardJumps.load();

    // The output's timeline moves 600 frames on at once.
    const std::uint64_t before = d.position.load();
    play(512 + 600);
    EXPECT_EQ(d.jumpCount.load(), jumps + 1);
    EXPECT_EQ(d.position.load(), before + 512 + 600);
    EXPECT_EQ(d.lastJump.load(), 600);
    EXPECT_GE(d.largestJump.load(), 600u);
    EXPECT_EQ(d.backwardJumps.load(), backward);

    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    EXPECT_EQ(d.jumpCount.load(), 0u) << "a reset clears the diagnostics";
    EXPECT_FALSE(d.hostLatencyValid.load());
}

TEST_F(PlayingCallback, PhaseOnlyPlaysEachPushOnceThroughThePayloadReader) {
    rt::store(stats().routerModeRequest, 1u);
    rt::store(stats().routerResetRequestSeq, 1u);  // a reset leaves pad credit for the start
    render(512);
    const std::uint32_t frames = 512;
    // The start sits four frames behind the first push; the rest of that callback is pad credit.
    push(frames);
    render(frames);
    auto m = markers();
    for (std::uint32_t f = 1; f < frames; ++f)  // frame 0: the fade-in starts from 0
        EXPECT_EQ(m[f], f < 4 ? static_cast<int>(508 + f) : -1) << f;
    std::int64_t expected = 512;
    for (int cb = 1; cb < 200; ++cb) {
        advanceFrames(frames);
        push(frames);
        render(frames);
        m = markers();
        for (std::uint32_t f = 0; f < frames; ++f, ++expected)
            ASSERT_EQ(m[f], expected % kMarkerSpan) << "callback " << cb << " frame " << f;
    }
    EXPECT_EQ(state().underflow.events.load(), 0u);
    EXPECT_EQ(fifo().fill(), 0u) << "nothing stays buffered beyond a callback";
}

}  // namespace
