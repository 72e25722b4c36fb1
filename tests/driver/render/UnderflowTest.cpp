// Underflow accounting by source, with its buckets and bursts, and the hard resync two counted
// underflows within 350 ms force.

#include "driver/router/render/UnderflowAccounting.h"
#include "tests/driver/render/RenderFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace rendertest;

constexpr std::int64_t kMs = 1'000'000;

TEST(RecordUnderflow, BucketsAudibleRiskAndSourceTotals) {
    struct Case {
        const char* what;
        std::uint32_t source;
        std::uint64_t deficit;
        bool countEvent;
        std::uint64_t events, le4, mid, ge17, risk, sourceEvents, sourceFrames;
    } cases[] = {
        {"payload short by 3", kUnderflowPayloadHardMiss, 3, true, 1, 1, 0, 0, 0, 1, 3},
        {"payload short by 16", kUnderflowPayloadHardMiss, 16, true, 1, 0, 1, 0, 1, 1, 16},
        {"fixed cursor short by 17", kUnderflowFixedCursorMiss, 17, true, 1, 0, 0, 1, 1, 1, 17},
        {"a cursor miss that does not count adds frames only", kUnderflowFixedCursorMiss, 9, false, 0, 0, 0, 0, 0, 0, 9},
        {"a carry miss always counts its source event, never an underflow", kUnderflowCarryReserveMiss, 5, false, 0, 0,
         0, 0, 0, 1, 5},
    };
    for (const auto& c : cases) {
        UnderflowCounters u;
        recordUnderflow(u, c.source, c.deficit, c.countEvent, UnderflowContext{}, 5 * kMs);
        const SourceTotals& totals = c.source == kUnderflowPayloadHardMiss   ? u.payloadHardMiss
                                     : c.source == kUnderflowFixedCursorMiss ? u.fixedCursor
                                                                             : u.carryMiss;
        EXPECT_EQ(u.events.load(), c.events) << c.what;
        EXPECT_EQ(u.deficitLE4.load(), c.le4) << c.what;
        EXPECT_EQ(u.deficit5To16.load(), c.mid) << c.what;
        EXPECT_EQ(u.deficitGE17.load(), c.ge17) << c.what;
        EXPECT_EQ(u.audibleRisk.load(), c.risk) << c.what;
        EXPECT_EQ(totals.events.load(), c.sourceEvents) << c.what;
        EXPECT_EQ(totals.frames.load(), c.sourceFrames) << c.what;
        EXPECT_EQ(u.lastDeficitSource.load(), c.source) << c.what;
        EXPECT_EQ(u.lastEventSource.load(), c.countEvent ? c.source : 0u) << c.what;
        EXPECT_EQ(u.deficitFramesTotal.load(), c.countEvent ? c.deficit : 0u) << c.what;
    }
}

TEST(RecordUnderflow, BurstsCountEventsAtMost100MsApart) {
    UnderflowCounters u;
    struct Step {
        std::int64_t at;
        std::uint64_t burst;
        std::int64_t interval;
    } steps[] = {{1000 * kMs, 1, 0}, {1050 * kMs, 2, 50 * kMs}, {1150 * kMs, 3, 100 * kMs},
                 {1251 * kMs, 1, 101 * kMs}, {1260 * kMs, 2, 9 * kMs}};
    for (const auto& s : steps) {
        recordUnderflow(u, kUnderflowPayloadHardMiss, 20, true, UnderflowContext{}, s.at);
        EXPECT_EQ(u.burstCurrent.load(), s.burst) << s.at;
        EXPECT_EQ(u.lastIntervalNs.load(), s.interval) << s.at;
    }
    EXPECT_EQ(u.burstMax.load(), 3u);
}

TEST(RecordUnderflow, KeepsTheLastContext) {
    UnderflowCounters u;
    UnderflowContext c{512, 508, 488, 11, 4, 0, 0};
    recordUnderflow(u, kUnderflowPayloadHardMiss, 20, true, c, kMs);
    EXPECT_EQ(u.lastRenderFrames.load(), 512u);
    EXPECT_EQ(u.lastPayloadFrames.load(), 508u);
    EXPECT_EQ(u.lastPayloadTakenFrames.load(), 488u);
    EXPECT_EQ(u.lastWindowReserveFrames.load(), 11u);
    EXPECT_EQ(u.lastCarryTakenFrames.load(), 4u);
}

// Through the render: the payload reader in phase-only mode, fed exactly what the test decides.
// A reset leaves pad credit for the start's shortfall (four frames buffered, 508 missing), and
// no more.
class UnderflowRender : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        rt::store(stats().routerModeRequest, 1u);
        rt::store(stats().virtualBufferFrames, 508u);
        rt::store(stats().routerResetRequestSeq, 1u);
        render(512);
        push(512);
        render(512);
        ASSERT_TRUE(router->signals.renderStarted.load());
        ASSERT_EQ(state().padCredit, 0u);
        ASSERT_EQ(state().underflow.events.load(), 0u);
    }
    // One callback whose push is `shortBy` frames short.
    void playShort(std::uint32_t shortBy) {
        advanceFrames(512);
        if (shortBy < 512) push(512 - shortBy);
        render(512);
    }
    void playGood(int callbacks) {
        for (int i = 0; i < callbacks; ++i) playShort(0);
    }
    // After a resync: the mute callback, then pushes until the next start (a pad once the
    // alignment wait is over).
    void restart() {
        for (int i = 0; i < 40 && !router->signals.renderStarted.load(); ++i) playShort(0);
        ASSERT_TRUE(router->signals.renderStarted.load());
    }
};

TEST_F(UnderflowRender, AShortPayloadIsSilencedAndCountedAsAPayloadHardMiss) {
    playGood(1);
    playShort(3);
    const auto m = markers();
    for (int f = 509; f < 512; ++f) EXPECT_EQ(m[f], -1) << f;
    EXPECT_NE(m[508], -1);
    const UnderflowCounters& u = state().underflow;
    EXPECT_EQ(u.events.load(), 1u);
    EXPECT_EQ(u.deficitLE4.load(), 1u);
    EXPECT_EQ(u.audibleRisk.load(), 0u);
    EXPECT_EQ(u.lastEventSource.load(), kUnderflowPayloadHardMiss);
    EXPECT_EQ(u.payloadHardMiss.frames.load(), 3u);
    EXPECT_EQ(u.hardMissNoStockCredit.load(), 3u);
    EXPECT_TRUE(router->signals.renderStarted.load());
}

struct ResyncCase {
    const char* what;
    int callbacksBetween;  // of 10.7 ms each
    std::uint64_t burst;
    bool resync;
};
TESTSUPPORT_PRINTS_AS_WHAT(ResyncCase)

class HardResync : public UnderflowRender, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(HardResync, TwoMissesWithin350MsForceIt) {
    const ResyncCase& c = GetParam();
    playGood(50);   // past the phase-only start watch (500 ms)
    playShort(20);  // the first miss after a start starts no resync
    ASSERT_TRUE(router->signals.renderStarted.load());
    playGood(40);
    playShort(20);  // more than 350 ms after the last: no resync either
    ASSERT_TRUE(router->signals.renderStarted.load());
    playGood(c.callbacksBetween);
    playShort(20);
    EXPECT_EQ(state().underflow.events.load(), 3u);
    EXPECT_EQ(state().underflow.burstCurrent.load(), c.burst);
    EXPECT_EQ(!router->signals.renderStarted.load(), c.resync);
    if (!c.resync) return;
    EXPECT_TRUE(allSilent());
    EXPECT_EQ(state().fade.target.load(), 0.0f);
    EXPECT_TRUE(state().fade.switchDuckArmed.load());
    EXPECT_EQ(state().muteCallbacksRemaining.load(), 1u);
    EXPECT_EQ(rt::load(stats().phaseLockStatus), 1u);
    EXPECT_EQ(fifo().fill(), 0u);
    EXPECT_EQ(state().consecutiveResyncs.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardResync,
                         ::testing::Values(ResyncCase{"two callbacks apart", 1, 2, true},
                                           ResyncCase{"about 300 ms apart", 27, 1, true},
                                           ResyncCase{"about 400 ms apart", 37, 1, false}),
                         testsupport::caseName<ResyncCase>);

TEST_F(UnderflowRender, TheThirdResyncInARowWakesTheControlLoop) {
    const std::uint64_t wakes = router->signals.controlWakeCounter.load();
    for (std::uint32_t resync = 1; resync <= 3; ++resync) {
        // After each (re)start the first miss is forgiven, the next one within 350 ms is not.
        playShort(20);
        playShort(20);
        ASSERT_FALSE(router->signals.renderStarted.load()) << resync;
        EXPECT_EQ(state().consecutiveResyncs.load(), resync);
        EXPECT_EQ(state().resyncWakeRequested.load(), resync == 3) << resync;
        if (resync < 3) restart();
    }
    EXPECT_EQ(router->signals.controlWakeCounter.load(), wakes + 1);
}

TEST_F(UnderflowRender, AGoodStretchEndsTheRunOfResyncs) {
    playShort(20);
    playShort(20);
    ASSERT_EQ(state().consecutiveResyncs.load(), 1u);
    restart();
    playGood(40);
    EXPECT_EQ(state().consecutiveResyncs.load(), 0u);
}

// A producer away for longer than four callbacks may have ended its stream or stalled: the
// silence is counted once it comes back with playback still running, and dropped when the
// stream ended (the stopped-stream path after 300 ms).
struct AwayCase {
    const char* what;
    std::int64_t awayMs;
    bool counted;
};
TESTSUPPORT_PRINTS_AS_WHAT(AwayCase)
class ProducerAway : public UnderflowRender, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(ProducerAway, ItsSilenceCountsWhenItComesBack) {
    playGood(2);
    state().noPushCallbacks = 4;  // the producer has missed four callbacks already
    advanceFrames(512);
    render(512);
    ASSERT_TRUE(allSilent());
    EXPECT_EQ(state().underflow.events.load(), 0u) << "not yet known to be an underflow";
    advanceMs(GetParam().awayMs);
    render(512);
    const UnderflowCounters& u = state().underflow;
    EXPECT_EQ(state().conceal.deferredMiss.frames, GetParam().counted ? 1024u : 0u);
    EXPECT_EQ(u.events.load(), 0u);
    if (!GetParam().counted) return;  // a restart follows, with misses of its own
    playGood(2);
    EXPECT_EQ(u.events.load(), 1u);
    EXPECT_EQ(u.deficitFramesTotal.load(), 1024u);
    EXPECT_EQ(u.payloadHardMiss.frames.load(), 1024u);
    EXPECT_EQ(u.lastEventSource.load(), kUnderflowPayloadHardMiss);
    EXPECT_EQ(u.hardMissNoStockCredit.load(), 0u) << "the servos only hear of a delivering producer";
    EXPECT_TRUE(router->signals.renderStarted.load()) << "counted late, it forces no resync";
}
INSTANTIATE_TEST_SUITE_P(Cases, ProducerAway,
                         ::testing::Values(AwayCase{"back after a stall", 5, true},
                                           AwayCase{"the stream had ended", 400, false}),
                         testsupport::caseName<AwayCase>);

}  // namespace
