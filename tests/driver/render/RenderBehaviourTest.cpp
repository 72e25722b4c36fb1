// Behaviour over several callbacks: the relock hold after a wake, the read-path timing feeding
// the lead servo, the phase-only start watch, "Timeline only" falling back to the payload reader,
// and the counters reaching the block on the publish divider.

#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

class RenderBehaviour : public RenderFixture {
protected:
    void playTimed() {
        push(512, true, 512);
        setOutputHostTime(hostNow() + static_cast<std::uint64_t>(512 * ticksPerFrame()));
        render(512);
        advanceFrames(512);
    }
    void playPhaseOnly() {
        push(512);
        render(512);
        advanceFrames(512);
    }
};

TEST_F(RenderBehaviour, AfterAWakeTheOutputStaysSilentUntilTheHoldEndsThenFadesIn) {
    rt::store(stats().lockStableHoldMsRequest, 50u);  // 50 ms, five callbacks of 512 frames
    router->signals.activitySeen.store(true);                // the producer saw pushes while idling
    playTimed();
    EXPECT_EQ(rt::load(stats().phaseLockStatus), 1u) << "the start marks the lock as pending";
    EXPECT_FALSE(router->signals.activitySeen.load()) << "taken by the start";
    EXPECT_TRUE(allSilent());
    rt::store(stats().phaseLockStatus, 0u);  // the servo locks
    for (int cb = 1; cb <= 5; ++cb) {
        playTimed();
        EXPECT_TRUE(allSilent()) << "hold callback " << cb;
    }
    EXPECT_FALSE(state().cursor.holdActive) << "six callbacks and 53 ms: the hold is over";
    playTimed();
    EXPECT_EQ(out[0], 0.0f) << "the fade-in starts from 0";
    EXPECT_GT(std::fabs(out[2 * 511]), 0.49f);
    EXPECT_LT(std::fabs(out[2 * 100]), 0.5f * 0.2f) << "still rising";
    EXPECT_EQ(state().underflow.events.load(), 0u);
}

TEST_F(RenderBehaviour, WithoutALockTheHoldDoesNotEnd) {
    rt::store(stats().lockStableHoldMsRequest, 50u);
    router->signals.activitySeen.store(true);
    for (int cb = 0; cb < 20; ++cb) playTimed();
    EXPECT_TRUE(state().cursor.holdActive);
    EXPECT_TRUE(allSilent());
    EXPECT_EQ(state().cursor.holdSilentCallbacks, 20u);
}

TEST_F(RenderBehaviour, ReadPathTimingBecomesValidAfterASecondAndRaisesTheLead) {
    rt::store(stats().routerModeRequest, 1u);
    state().applied.phaseOnlyOverlapFrames.store(8);  // an 8-frame carry prefix each callback
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    for (int cb = 0; cb < 90; ++cb) playPhaseOnly();  // 0.96 s
    EXPECT_FALSE(state().readPath.valid.load());
    EXPECT_EQ(state().leadFramesPublished.load(), 0.0);
    for (int cb = 0; cb < 10; ++cb) playPhaseOnly();
    ASSERT_TRUE(state().readPath.valid.load());
    EXPECT_NEAR(state().readPath.average.load(), 8.0, 0.01) << "the prefix alone: nothing was missing";
    // LS is 0 in phase-only: the lead servo sees 8 frames above its band and rises.
    for (int cb = 0; cb < 5; ++cb) playPhaseOnly();
    EXPECT_GT(state().leadFramesPublished.load(), 0.05);
}

TEST_F(RenderBehaviour, APhaseOnlyStartThatMissesEarlyIsStartedAfresh) {
    rt::store(stats().routerModeRequest, 1u);
    rt::store(stats().virtualBufferFrames, 508u);
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    for (int cb = 0; cb < 16; ++cb) playPhaseOnly();
    ASSERT_TRUE(router->signals.renderStarted.load());
    advanceFrames(512);
    push(492);  // 20 frames short
    render(512);
    EXPECT_TRUE(router->signals.renderStarted.load()) << "the miss itself is forgiven";
    playPhaseOnly();
    EXPECT_FALSE(router->signals.renderStarted.load()) << "the start watch ends playback";
    EXPECT_TRUE(allSilent());
    EXPECT_FALSE(state().startWatch.watching) << "at most once per watch";
}

TEST_F(RenderBehaviour, TimelineOnlyWithoutATimelineHandsOverToThePayloadReader) {
    rt::store(stats().routerModeRequest, 3u);
    rt::store(stats().latencyStrategy, 600u);  // no latency snap below one callback
    push(512);
    push(512);
    setOutputHostTime(hostNow() + 1000);
    render(512);  // the start position: the cursor plays it
    EXPECT_EQ(rt::load(stats().fixedCursorActive), 1u);
    push(512);
    render(512);  // untimed pushes: no candidate
    EXPECT_EQ(rt::load(stats().fixedCursorActive), 0u);
    const auto m = markers();
    EXPECT_NE(m[100], -1) << "the payload reader plays";
}

TEST_F(RenderBehaviour, CountersReachTheBlockOnThePublishDivider) {
    rt::store(stats().routerModeRequest, 1u);
    rt::store(stats().virtualBufferFrames, 508u);
    rt::store(stats().routerResetRequestSeq, 1u);
    render(512);
    for (int cb = 0; cb < 50; ++cb) playPhaseOnly();
    advanceFrames(512);
    push(505);  // 7 frames short
    render(512);
    while (router->outputCallback.ioProcCallbacks.load() % 94 != 93) playPhaseOnly();
    EXPECT_EQ(rt::load(stats().underflowEventCount), 0u) << "not yet published";
    playPhaseOnly();
    EXPECT_EQ(rt::load(stats().underflowEventCount), 1u);
    EXPECT_EQ(rt::load(stats().underflowEventsDeficit5To16), 1u);
    EXPECT_EQ(rt::load(stats().underflowAudibleRiskEvents), 1u);
    EXPECT_EQ(rt::load(stats().underflowPayloadHardMissFrames), 7u);
    EXPECT_EQ(rt::load(stats().underflowLastEventSource), 3u);
    EXPECT_EQ(rt::load(stats().underflowLastDeficitFrames), 7u);
    EXPECT_EQ(rt::load(stats().fifoPadFramesTotal), 508u) << "the start's credit";
    EXPECT_EQ(rt::load(stats().fifoWriteFrames), writePos());
    EXPECT_GT(rt::load(stats().capStockSampleCount), 0u);
}

}  // namespace
