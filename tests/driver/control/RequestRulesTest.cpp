// The rules the control pass applies to the application's requests: what is written back, the
// router mode, the servo settings, the phase target, the physical buffer target and the snap.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/router/control/RequestRules.h"
#include "protocol/Contract.h"
#include "protocol/FieldAccess.h"

namespace {

using namespace driver::router;
using U32 = std::uint32_t;

// The row's value is checked in the request field itself after the call, because readPlainRequests
// stores the corrected value over the one written. A channel base is capped at 126 and made even,
// so 127 gives 126 and 5 gives 4. A buffer target of 0 and a render-only or cursor value of
// 0xFFFFFFFF have meanings of their own and must get past the range limits unchanged.
TEST(RequestRules, SanitisedRequestsAreWrittenBack) {
    struct Case {
        const char* what;
        // A pointer to member lets one table drive many fields. It fits the U32 fields alone, so
        // the signed safety offset is checked after the loop.
        U32 RTDirectStats::*field;
        U32 written;
        U32 readBack;
    } cases[] = {
        {"channel base 127", &RTDirectStats::outputChannelBase, 127, 126},
        {"channel base 5", &RTDirectStats::outputChannelBase, 5, 4},
        {"channel base 200", &RTDirectStats::outputChannelBase, 200, 126},
        {"channel base 0xFFFFFFFF", &RTDirectStats::outputChannelBase, 0xFFFFFFFF, 126},
        {"buffer target 8", &RTDirectStats::outputBufferFramesTarget, 8, 16},
        {"buffer target 5000", &RTDirectStats::outputBufferFramesTarget, 5000, 4096},
        {"buffer target 0 stays automatic", &RTDirectStats::outputBufferFramesTarget, 0, 0},
        {"render-only half stays", &RTDirectStats::renderOnlyOutputBufferFramesTarget, 0xFFFFFFFF, 0xFFFFFFFF},
        {"render-only 1", &RTDirectStats::renderOnlyOutputBufferFramesTarget, 1, 16},
        {"render-only 9000", &RTDirectStats::renderOnlyOutputBufferFramesTarget, 9000, 4096},
        {"conceal threshold 600", &RTDirectStats::concealSlidingThresholdFrames, 600, 512},
        {"override latency 5000", &RTDirectStats::virtualLatencyOverrideFrames, 5000, 4096},
        {"override safety 4097", &RTDirectStats::virtualSafetyOverrideFrames, 4097, 4096},
        {"override enabled 9", &RTDirectStats::virtualLatencyOverrideEnabled, 9, 1},
        {"safety offset mode 3", &RTDirectStats::reportedSafetyOffsetMode, 3, 0},
        {"fixed cursor automatic stays", &RTDirectStats::fixedCursorLatencyFrames, 0xFFFFFFFF, 0xFFFFFFFF},
        {"fixed cursor 4097", &RTDirectStats::fixedCursorLatencyFrames, 4097, 4096},
        {"tuning enabled 2", &RTDirectStats::pllTuningEnabled, 2, 1},
        {"overlap 100", &RTDirectStats::phaseOnlyOverlapFramesRequest, 100, 64},
    };
    for (const auto& c : cases) {
        // Every row starts from a zeroed block, so a correction seen in a field can't come from a
        // value left by the row before.
        RTDirectStats s{};
        rt::store(s.*c.field, c.written);
        readPlainRequests(s);
        EXPECT_EQ(rt::load(s.*c.field), c.readBack) << c.what;
    }

    RTDirectStats s{};
    rt::store(s.reportedSafetyOffsetMode, 7u);
    rt::store(s.phaseOnlyOverlapFramesRequest, 65u);
    // A negative offset keeps its sign and stops at -4096. It is checked twice, in the block and
    // in the returned struct, since the two must agree.
    rt::store(s.reportedSafetyOffsetFrames, -5000);
    const PlainRequests r = readPlainRequests(s);
    EXPECT_EQ(rt::load(s.reportedSafetyOffsetModeEffective), 0u) << "the mode's twin gets the sanitised mode";
    EXPECT_EQ(rt::load(s.phaseOnlyOverlapFramesEffective), 64u) << "both overlap twins";
    EXPECT_EQ(rt::load(s.reportedSafetyOffsetFrames), -4096);
    EXPECT_EQ(r.reportedSafetyOffsetFrames, -4096);
}

// Both values lie one past the highest that other tests use: clock mode 2 and fallback policy 1.
// The default goes to the returned struct alone. A caller that reads the clock mode from the block
// still sees the raw 3, so the pass has to work from the struct.
TEST(RequestRules, ModesOutsideTheirRangeReadAsTheirDefault) {
    RTDirectStats s{};
    rt::store(s.clockMode, 3u);
    rt::store(s.rateFallbackPolicy, 2u);
    const PlainRequests r = readPlainRequests(s);
    EXPECT_EQ(r.clockMode, 0u);
    EXPECT_EQ(r.rateFallbackPolicy, 0u);
    EXPECT_EQ(rt::load(s.clockMode), 3u) << "read, not written back";
}

// A mode request of 2 or 3 wins whatever the legacy flag says. With 0, or with an out-of-range 9,
// the flag decides: set, it gives mode 1 (phase-only); clear, it gives mode 0.
TEST(RequestRules, RouterModeFromTheRequestOrTheLegacyFlag) {
    struct Case {
        U32 modeRequest, legacyPhaseOnly;
        U32 mode;
        bool phaseOnly;
        // Phase-only turns offset requests of 0 into its own defaults, 4 for the output and 32 for
        // the ingress. The other modes leave them at 0.
        U32 outputOffset, ingressOffset;  // with both offset requests 0
    } cases[] = {
        {0, 0, 0, false, 0, 0}, {2, 0, 2, false, 0, 0}, {3, 1, 3, false, 0, 0},
        {0, 1, 1, true, 4, 32}, {9, 1, 1, true, 4, 32}, {9, 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        RTDirectStats s{};
        rt::store(s.routerModeRequest, c.modeRequest);
        rt::store(s.routerPhaseOnlyModeRequest, c.legacyPhaseOnly);
        const PlainRequests r = readPlainRequests(s);
        EXPECT_EQ(r.routerMode, c.mode) << c.modeRequest << "/" << c.legacyPhaseOnly;
        EXPECT_EQ(r.phaseOnly, c.phaseOnly);
        EXPECT_EQ(rt::load(s.routerModeEffective), c.mode);
        // The row {3, 1} starts with the flag set and expects it cleared. Were it left at 1, the
        // block would go on asking for phase-only beside a mode of 3.
        EXPECT_EQ(rt::load(s.routerPhaseOnlyModeRequest), c.phaseOnly ? 1u : 0u) << "the legacy flag follows the mode";
        EXPECT_EQ(r.snapOutputOffsetRequest, c.outputOffset);
        EXPECT_EQ(r.snapIngressOffsetRequest, c.ingressOffset);
    }
}

// Out-of-range values don't all go to the nearest limit. PLL mode 4 and clock path 3 fall back to
// 1, while hold times are capped at 6000 ms.
TEST(RequestRules, ServoSettingsAreSanitisedIntoBothTwins) {
    struct Case {
        const char* what;
        // The two hold times treat small values differently. A stable hold of 0 means the default
        // of 500 and a short one is raised to 50, so 10 gives 50. The switch hold may be 0 or 1
        // and keeps that value.
        U32 pllMode, clockPath, learning, holdMs, switchHoldMs;
        // Above the range the strength is cut to 8.0, so 12.0 gives 8.0. Negative, NaN and
        // infinite strengths give the neutral 1.0 instead of a limit.
        double strength;
        U32 expectPllMode, expectClockPath, expectLearning, expectHoldMs, expectSwitchHoldMs;
        double expectStrength;
    } cases[] = {
        {"in range", 2, 0, 1, 700, 150, 2.5, 2, 0, 1, 700, 150, 2.5},
        {"too large", 4, 3, 5, 7000, 9000, 12.0, 1, 1, 1, 6000, 6000, 8.0},
        {"hold 0 and negative strength", 0, 2, 0, 0, 0, -1.0, 0, 2, 0, 500, 0, 1.0},
        {"short hold, NaN strength", 1, 1, 0, 10, 1, std::nan(""), 1, 1, 0, 50, 1, 1.0},
        {"infinite strength", 1, 1, 0, 50, 6000, std::numeric_limits<double>::infinity(), 1, 1, 0, 50, 6000, 1.0},
    };
    for (const auto& c : cases) {
        RTDirectStats s{};
        rt::store(s.pllModeRequest, c.pllMode);
        rt::store(s.clockPathRequest, c.clockPath);
        rt::store(s.pllLearningEnabledRequest, c.learning);
        rt::store(s.lockStableHoldMsRequest, c.holdMs);
        rt::store(s.outputSwitchLockHoldMsRequest, c.switchHoldMs);
        rt::store(s.pllStrengthMultiplierRequest, c.strength);
        const PllRequests p = readPllRequests(s);
        EXPECT_EQ(p.pllMode, c.expectPllMode) << c.what;
        EXPECT_EQ(rt::load(s.pllModeEffective), c.expectPllMode) << c.what;
        EXPECT_EQ(rt::load(s.clockPathRequest), c.expectClockPath) << c.what;
        EXPECT_EQ(rt::load(s.pllLearningEnabledEffective), c.expectLearning) << c.what;
        EXPECT_EQ(rt::load(s.lockStableHoldMsEffective), c.expectHoldMs) << c.what;
        EXPECT_EQ(rt::load(s.outputSwitchLockHoldMsEffective), c.expectSwitchHoldMs) << c.what;
        // NaN never compares equal to anything, so this line also proves that a NaN request was
        // replaced in the block and can't be read again on the next pass.
        EXPECT_EQ(rt::load(s.pllStrengthMultiplierRequest), c.expectStrength) << c.what;
        EXPECT_EQ(rt::load(s.pllStrengthMultiplierEffective), c.expectStrength) << c.what;
    }
}

// Finite gains stop at 12 dB either way. Infinity goes to 0, not to the limit on its side, so a
// broken value leaves the band flat instead of at full boost or cut. NaN needs a rule of its own,
// because a clamp built on comparisons would let it through.
TEST(RequestRules, EqualizerGainsAreClampedAndFinite) {
    struct Case {
        float in, out;
    } cases[] = {{3.5f, 3.5f}, {13.0f, 12.0f}, {-40.0f, -12.0f}, {std::nanf(""), 0.0f},
                 {std::numeric_limits<float>::infinity(), 0.0f}, {-std::numeric_limits<float>::infinity(), 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(rt::clampEqGainDb(c.in), c.out) << c.in;
}

// The limit is inclusive: 1500 ms is fresh and 1501 ms is not. A heartbeat one millisecond ahead
// has an age of -1, which a test for "at most 1500" would accept, so the future has to be refused
// separately.
TEST(RequestRules, HeartbeatFreshness) {
    // This must stay a constant expression: the rows put signed results such as now - 1500 into an
    // unsigned field inside braces, which the language allows only for constants that fit.
    constexpr std::int64_t now = 1'700'000'000'000;
    struct Case {
        const char* what;
        std::uint64_t heartbeat;
        bool fresh;
    } cases[] = {
        {"just now", now, true},
        {"1500 ms old", now - 1500, true},
        {"1501 ms old", now - 1501, false},
        {"dated in the future", now + 1, false},
        {"never", 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(uiHeartbeatFresh(c.heartbeat, now), c.fresh) << c.what;
}

// The target is the request modulo the period, and the delta is the signed way to it, folded into
// half a period. 700 mod 512 is 188; from phase 500 the direct way is -312, so going forward by
// 512 - 312 = 200 is shorter. From 300 the direct -112 is already the shorter one.
TEST(RequestRules, PhaseTargetTakesTheShortestWayRound) {
    struct Case {
        const char* what;
        // Fields a row leaves out keep the struct's defaults, and a previous target of 0xFFFFFFFF
        // counts as none. Without a valid phase the previous target stands in for it, and without
        // that the latency strategy: with modulus 64, strategy 70 folds to 6 and request 65 to 1,
        // so the delta is -5.
        PhaseTargetInputs in;
        U32 modulus, target;
        std::int32_t delta;
    } cases[] = {
        {"700 mod 512 from 500", {.phaseValid = true, .phaseSamples = 500, .periodSamples = 512, .requestedFrames = 700}, 512, 188, 200},
        {"from 100", {.phaseValid = true, .phaseSamples = 100, .periodSamples = 512, .requestedFrames = 700}, 512, 188, 88},
        {"from 300", {.phaseValid = true, .phaseSamples = 300, .periodSamples = 512, .requestedFrames = 700}, 512, 188, -112},
        {"negative phase is folded", {.phaseValid = true, .phaseSamples = -12, .periodSamples = 512, .requestedFrames = 0}, 512, 0, 12},
        {"no period: the callback size", {.activeCallbackFrames = 256, .previousTargetFrames = 0xFFFFFFFF, .latencyStrategy = 8,
                                          .requestedFrames = 100}, 256, 100, 92},
        {"previous target as the phase", {.outputBufferFrames = 128, .previousTargetFrames = 100, .requestedFrames = 10}, 128, 10, 38},
        {"nothing known: 64", {.previousTargetFrames = 0xFFFFFFFF, .latencyStrategy = 70, .requestedFrames = 65}, 64, 1, -5},
        {"huge period is capped", {.phaseValid = true, .phaseSamples = 0, .periodSamples = 1e300, .requestedFrames = 4097}, 4096, 1, 1},
        {"invalid phase NaN period", {.phaseValid = true, .phaseSamples = std::nan(""), .periodSamples = std::nan(""),
                                      .appliedFrames = 512, .previousTargetFrames = 3, .requestedFrames = 3}, 512, 3, 0},
    };
    for (const auto& c : cases) {
        const PhaseTarget t = computePhaseTarget(c.in);
        EXPECT_EQ(t.modulus, c.modulus) << c.what;
        EXPECT_EQ(t.target, c.target) << c.what;
        EXPECT_EQ(t.delta, c.delta) << c.what;
    }
}

// The render-only value is looked at first: 0xFFFFFFFF asks for half the push size, another
// non-zero value is taken as it is, and 0 passes the choice to the manual target and then to the
// virtual device's sizes. Half of 20 would be 10, below the minimum of 16, so the result is 512,
// the same as for no push or a NaN average.
TEST(RequestRules, PhysicalBufferTargetPerRule) {
    struct Case {
        const char* what;
        U32 renderOnly, outputTarget;
        PushSizes push;
        U32 frames;
        BufferRule rule;
    } cases[] = {
        {"half of 20 frames", 0xFFFFFFFF, 0, {.lastPushFrames = 20}, 512, BufferRule::RenderHalf},
        {"half of 1024", 0xFFFFFFFF, 0, {.lastPushFrames = 1024}, 512, BufferRule::RenderHalf},
        {"half of 6000 from the average", 0xFFFFFFFF, 0, {.pushFramesAvg = 6000.2}, 3000, BufferRule::RenderHalf},
        {"no push at all", 0xFFFFFFFF, 0, {}, 512, BufferRule::RenderHalf},
        {"a huge average", 0xFFFFFFFF, 0, {.pushFramesAvg = 1e300}, 4096, BufferRule::RenderHalf},
        {"NaN average", 0xFFFFFFFF, 0, {.pushFramesAvg = std::nan("")}, 512, BufferRule::RenderHalf},
        {"render-only", 256, 0, {.lastPushFrames = 1024}, 256, BufferRule::RenderOnly},
        {"manual", 0, 128, {.lastPushFrames = 1024}, 128, BufferRule::Manual},
        {"virtual push size", 0, 0, {.lastPushFrames = 8, .activeVirtualPushFrames = 300}, 300, BufferRule::Virtual},
        {"virtual buffer target", 0, 0, {.virtualBufferFramesTarget = 64, .virtualBufferFrames = 512}, 64, BufferRule::Virtual},
        {"nothing in range", 0, 0, {.virtualBufferFrames = 9000}, 0, BufferRule::None},
    };
    for (const auto& c : cases) {
        const BufferTarget t = physicalBufferTarget(c.renderOnly, c.outputTarget, c.push);
        EXPECT_EQ(t.frames, c.frames) << c.what;
        // The size alone can't show which rule chose it: 128 may be a manual target or half of a
        // 256-frame push.
        EXPECT_EQ(t.rule, c.rule) << c.what;
    }
}

// The offsets and the overlap are fitted to the buffer in use. An overlap must stay below it, so
// 64 with a 16-frame buffer becomes 15, and with no known buffer it becomes 0. An output offset of
// 600 against 512 frames is cut to 512 in mode 0 but comes back as 4 in phase-only mode.
TEST(RequestRules, RouterSnapWithinTheBuffer) {
    struct Case {
        const char* what;
        U32 mode, outputRequest, ingressRequest, overlapRequest, applied;
        SnapValues expect;
    } cases[] = {
        {"phase-only 600 with a 512 buffer", 1, 600, 32, 0, 512, {4, 32, 0}},
        {"cap window 600 with a 512 buffer", 0, 600, 0, 0, 512, {512, 0, 0}},
        {"stock overlap: no output offset, ingress 32", 2, 100, 0, 10, 512, {0, 32, 10}},
        {"overlap below the buffer", 1, 4, 32, 64, 16, {4, 32, 15}},
        {"no buffer known", 0, 8, 1, 64, 0, {1, 1, 0}},
        {"ingress cannot reach past the FIFO", 0, 0, 0xFFFFFFFF, 0, 512, {0, 16383, 0}},
    };
    for (const auto& c : cases) {
        // routerSnap works from this struct and not from the block, so the test has to keep
        // phaseOnly in step with routerMode, as readPlainRequests does.
        PlainRequests r;
        r.routerMode = c.mode;
        r.phaseOnly = c.mode == 1;
        r.snapOutputOffsetRequest = c.outputRequest;
        r.snapIngressOffsetRequest = c.ingressRequest;
        r.overlapRequest = c.overlapRequest;
        const SnapValues v = routerSnap(r, c.applied);
        EXPECT_EQ(v.outputOffset, c.expect.outputOffset) << c.what;
        EXPECT_EQ(v.ingressOffset, c.expect.ingressOffset) << c.what;
        EXPECT_EQ(v.overlap, c.expect.overlap) << c.what;
    }
}

}  // namespace
