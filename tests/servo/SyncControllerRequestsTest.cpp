// The requests the servo sanitises on every update, what it writes back, and the fixed ratio of
// PLL off.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/servo/ServoRig.h"
#include "tests/support/CaseName.h"

namespace {

using servotest::ServoRig;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs the raw values stored in the statistics block with the fields expected after one servo
// update. Both callbacks get the same block; check reads the corrected request and, in many cases,
// the effective value beside it.
struct RequestCase {
    const char* what;
    std::function<void(RTDirectStats&)> write;
    std::function<void(const RTDirectStats&)> check;
};
TESTSUPPORT_PRINTS_AS_WHAT(RequestCase)

class Requests : public ::testing::TestWithParam<RequestCase> {};

// A single query without a reference is enough to have the requests corrected. Each case builds
// its own rig, so no request carries over into the next.
TEST_P(Requests, AreSanitisedAndEchoed) {
    const auto& c = GetParam();
    ServoRig rig;
    c.write(rig.stats);
    rig.query(0, 0);
    c.check(rig.stats);
}

// It is a macro because the argument is the member name itself. The lambda captures nothing, so
// the value has to be a literal or a constant.
#define FIELD_IS(field, value) [](const RTDirectStats& s) { EXPECT_EQ(rt::load(s.field), value); }

// Two kinds of repair appear here. A finite number beyond a limit moves to that limit, as strength
// 12 to 8 or offset 300 to 128. A value without a meaning, such as NaN or an unknown mode, gets a
// fixed fallback; a negative strength belongs here, so -0.5 becomes 1, not 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Requests,
    ::testing::Values(
        RequestCase{"clock path above 2 reads as hard copy",
                    [](RTDirectStats& s) { rt::store(s.clockPathRequest, 9u); },
                    [](const RTDirectStats& s) {
                        // The 9 becomes 1 rather than 2, the nearest accepted path. The sync mode
                        // is checked although the case did not write it, because it is derived
                        // from the corrected path.
                        EXPECT_EQ(rt::load(s.clockPathRequest), 1u);
                        EXPECT_EQ(rt::load(s.clockPathEffective), 1u);
                        EXPECT_EQ(rt::load(s.pllModeRequest), 1u);
                        EXPECT_EQ(rt::load(s.pllModeEffective), 1u);
                    }},
        RequestCase{"the combined sync mode follows the clock path",
                    [](RTDirectStats& s) {
                        // The two requests disagree on purpose, path 2 against mode 3. The path
                        // wins, so the 3 is overwritten with 2.
                        rt::store(s.clockPathRequest, 2u);
                        rt::store(s.pllModeRequest, 3u);
                    },
                    FIELD_IS(pllModeRequest, 2u)},
        RequestCase{"flags become 0 or 1",
                    [](RTDirectStats& s) {
                        // The 2 matters most here: keeping only the lowest bit would also turn 7
                        // and 0xFFFFFFFF into 1, but would turn 2 into 0. The final 0 shows that
                        // an off flag stays off.
                        rt::store(s.pllEnabledRequest, 7u);
                        rt::store(s.pllLearningEnabledRequest, 0xFFFFFFFFu);
                        rt::store(s.pllRateEnabledRequest, 2u);
                        rt::store(s.pllPhaseEnabledRequest, 0u);
                    },
                    [](const RTDirectStats& s) {
                        EXPECT_EQ(rt::load(s.pllEnabledRequest), 1u);
                        EXPECT_EQ(rt::load(s.pllEnabledEffective), 1u);
                        EXPECT_EQ(rt::load(s.pllLearningEnabledRequest), 1u);
                        EXPECT_EQ(rt::load(s.pllLearningEnabledEffective), 1u);
                        EXPECT_EQ(rt::load(s.pllRateEnabledRequest), 1u);
                        EXPECT_EQ(rt::load(s.pllRateEnabledEffective), 1u);
                        EXPECT_EQ(rt::load(s.pllPhaseEnabledEffective), 0u);
                    }},
        RequestCase{"NaN strength reads as 1",
                    [](RTDirectStats& s) { rt::store(s.pllStrengthMultiplierRequest, NAN); },
                    [](const RTDirectStats& s) {
                        // NaN compares unequal to everything, itself included, so this line fails
                        // if the NaN is left in the request field.
                        EXPECT_EQ(rt::load(s.pllStrengthMultiplierRequest), 1.0);
                        EXPECT_EQ(rt::load(s.pllStrengthMultiplierEffective), 1.0);
                    }},
        RequestCase{"infinite strength reads as 1",
                    [](RTDirectStats& s) { rt::store(s.pllStrengthMultiplierRequest, kInf); },
                    FIELD_IS(pllStrengthMultiplierEffective, 1.0)},
        RequestCase{"negative strength reads as 1",
                    [](RTDirectStats& s) { rt::store(s.pllStrengthMultiplierRequest, -0.5); },
                    FIELD_IS(pllStrengthMultiplierRequest, 1.0)},
        RequestCase{"strength above 8 reads as 8",
                    [](RTDirectStats& s) { rt::store(s.pllStrengthMultiplierRequest, 12.0); },
                    [](const RTDirectStats& s) {
                        EXPECT_EQ(rt::load(s.pllStrengthMultiplierRequest), 8.0);
                        EXPECT_EQ(rt::load(s.pllStrengthMultiplierEffective), 8.0);
                    }},
        RequestCase{"strength 0 is kept", [](RTDirectStats& s) { rt::store(s.pllStrengthMultiplierRequest, 0.0); },
                    FIELD_IS(pllStrengthMultiplierEffective, 0.0)},
        RequestCase{"host-time offset NaN reads as 0",
                    [](RTDirectStats& s) { rt::store(s.reportedHostTimeOffsetSamples, NAN); },
                    [](const RTDirectStats& s) {
                        EXPECT_EQ(rt::load(s.reportedHostTimeOffsetSamples), 0.0);
                        EXPECT_EQ(rt::load(s.reportedHostTimeOffsetEffective), 0.0);
                    }},
        RequestCase{"host-time offset above 128 frames",
                    [](RTDirectStats& s) { rt::store(s.reportedHostTimeOffsetSamples, 300.0); },
                    [](const RTDirectStats& s) {
                        EXPECT_EQ(rt::load(s.reportedHostTimeOffsetSamples), 128.0);
                        EXPECT_EQ(rt::load(s.reportedHostTimeOffsetEffective), 128.0);
                    }},
        RequestCase{"host-time offset below -128 frames",
                    [](RTDirectStats& s) { rt::store(s.reportedHostTimeOffsetSamples, -kInf); },
                    FIELD_IS(reportedHostTimeOffsetSamples, 0.0)},
        RequestCase{"host-time offset within range is kept",
                    [](RTDirectStats& s) { rt::store(s.reportedHostTimeOffsetSamples, -40.5); },
                    FIELD_IS(reportedHostTimeOffsetEffective, -40.5)},
        RequestCase{"strict mirror mode 2 or more reads as 0",
                    [](RTDirectStats& s) { rt::store(s.strictMirrorModeRequest, 2u); },
                    [](const RTDirectStats& s) {
                        EXPECT_EQ(rt::load(s.strictMirrorModeRequest), 0u);
                        EXPECT_EQ(rt::load(s.strictMirrorModeEffective), 0u);
                    }},
        RequestCase{"strict mirror mode 1 is echoed",
                    [](RTDirectStats& s) { rt::store(s.strictMirrorModeRequest, 1u); },
                    FIELD_IS(strictMirrorModeEffective, 1u)}),
    testsupport::caseName<RequestCase>);

struct HoldCase {
    const char* what;
    std::uint32_t request;
    std::uint32_t hold;
};
TESTSUPPORT_PRINTS_AS_WHAT(HoldCase)

class LockHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(LockHold, IsWrittenBackIntoBothFields) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.lockStableHoldMsRequest, c.request);
    rig.references(20, 0);
    EXPECT_EQ(rt::load(rig.stats.lockStableHoldMsRequest), c.hold);
    EXPECT_EQ(rt::load(rig.stats.lockStableHoldMsEffective), c.hold);
}

// Zero is handled apart from the limits: it selects 500, where plain cutting to 50..6000 would
// give 50. 30 rises to the lower limit, 9000 drops to the upper one, and 750 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, LockHold,
                         ::testing::Values(HoldCase{"0 becomes 500", 0, 500}, HoldCase{"30 becomes 50", 30, 50},
                                           HoldCase{"9000 becomes 6000", 9000, 6000},
                                           HoldCase{"750 is kept", 750, 750}),
                         testsupport::caseName<HoldCase>);

struct FixedRatioCase {
    const char* what;
    std::uint32_t clockPath;
    double rateScalar;
    double published;
};
TESTSUPPORT_PRINTS_AS_WHAT(FixedRatioCase)

class PllOff : public ::testing::TestWithParam<FixedRatioCase> {};

TEST_P(PllOff, PublishesAFixedRatioAndReadsLocked) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.pllEnabledRequest, 0u);
    rt::store(rig.stats.clockPathRequest, c.clockPath);
    rt::store(rig.stats.rateScalar, c.rateScalar);
    // Starts at 1 so that the 0 expected below has to be written by the servo; a field that began
    // at 0 would prove nothing.
    rt::store(rig.stats.phaseLockStatus, 1u);
    rig.references(30, 40);
    EXPECT_EQ(rt::load(rig.stats.virtualRateScalar), c.published) << c.what;
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 0u);
    EXPECT_EQ(rt::load(rig.stats.relativePhaseError), 0.0);
    // Reading as locked is not the same as being aligned: status and phase error are both 0, yet
    // aligned() is false with PLL off.
    EXPECT_FALSE(rig.servo->aligned());
}

// Path 1 passes the device's scalar on if it is plausible: 1.00012 goes through, while NaN,
// infinity and 0.5 give 1.0. Paths 0 and 2 are given the same good 1.00012, so their 1.0 comes
// from the path and not from a rejected scalar.
INSTANTIATE_TEST_SUITE_P(
    Cases, PllOff,
    ::testing::Values(FixedRatioCase{"hard copy takes the real device's scalar", 1, 1.00012, 1.00012},
                      FixedRatioCase{"smoothed follow runs at 1", 0, 1.00012, 1.0},
                      FixedRatioCase{"off runs at 1", 2, 1.00012, 1.0},
                      FixedRatioCase{"a NaN scalar is nominal", 1, NAN, 1.0},
                      FixedRatioCase{"an infinite scalar is nominal", 1, kInf, 1.0},
                      FixedRatioCase{"a scalar of 0.5 is nominal", 1, 0.5, 1.0}),
    testsupport::caseName<FixedRatioCase>);

// Turning PLL on re-seeds the loops at the next fresh reference even when the update that saw
// the change had no reference to use.
TEST(PllOn, ReseedsAtTheFirstFreshReferenceAfterTheChange) {
    ServoRig rig;
    rt::store(rig.stats.clockPathRequest, 1u);
    rt::store(rig.stats.rateScalar, 1.0001);
    // The warm-start ratio differs from the device's 1.0001 on purpose; with equal numbers the
    // checks below could not tell which one seeded the loops.
    rig.servo->SetWarmStartRatio(1.0002);
    rt::store(rig.stats.pllLearningEnabledRequest, 1u);
    rig.query(0, 0);  // sees PLL on, no reference
    rig.reference(0);
    // The device's scalar wins over the warm-start 1.0002, and both the published ratio and the
    // base rate begin there.
    EXPECT_EQ(rt::load(rig.stats.virtualRateScalar), 1.0001);
    EXPECT_EQ(rt::load(rig.stats.currentBaseRateScalar), 1.0001);
    EXPECT_EQ(rig.servo->referenceCount(), 1u);
}

// Without a block there are no requests to read, so the servo falls back to path 1 with PLL off
// and returns the given host time unsmoothed.
TEST(NoBlock, TheServoRunsOnTheKitsClock) {
    ServoRig rig;
    rig.servo->Update(nullptr, 48000, 123456, 1000, 0);
    EXPECT_EQ(rig.servo->effectiveClockPath(), 1u);
    EXPECT_FALSE(rig.servo->effectivePll());
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(99999, 777'777, 48000), 777'777u);
}

}  // namespace

namespace {

// The phase-target request: served once per counter value, acknowledged, and each step moves the
// virtual clock (earlier host times put it ahead).
TEST(PhaseTargetRequest, StartsOncePerCounterValueAndStepsTheClock) {
    ServoRig rig;
    rt::store(rig.stats.callbackPhaseValid, 1u);
    rt::store(rig.stats.callbackPhaseSamples, 100.0);
    rt::store(rig.stats.callbackPhasePeriodSamples, 512.0);
    rt::store(rig.stats.phaseTargetFrames, 200u);
    // The counter starts the procedure: a value not yet served is a new request, and the servo
    // confirms it by copying it into the acknowledge field.
    rt::store(rig.stats.phaseTargetApplyRequestSeq, 1u);
    const std::uint64_t start = rig.servo->LastSmoothedHostTime();
    rig.reference(0);
    EXPECT_EQ(rt::load(rig.stats.phaseTargetApplyAck), 1u);
    EXPECT_EQ(rt::load(rig.stats.phaseLockState), 2u);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStepCount), 1u);
    EXPECT_EQ(rt::load(rig.stats.phaseTargetLastDeltaFrames), 12);  // 100 frames to go: 0.3 x 100, at most 12
    // A reference normally advances the clock by the period of 512 frames. Stepping 12 frames
    // ahead shortens the advance in host time to 500 frames.
    EXPECT_EQ(rig.servo->LastSmoothedHostTime(), start + static_cast<std::uint64_t>((512 - 12) * rig.ticksPerFrame));

    rig.reference(0);  // the same counter: no new start; the procedure waits after its step
    EXPECT_EQ(rt::load(rig.stats.phaseLockStepCount), 1u);
    EXPECT_EQ(rt::load(rig.stats.phaseLockState), 3u);

    rt::store(rig.stats.phaseTargetFrames, 300u);
    // The counter value 2 differs from the served 1. The test leaves the phase at 100, so target
    // 300 means 200 frames to go.
    rt::store(rig.stats.phaseTargetApplyRequestSeq, 2u);
    rig.reference(0);  // a new request restarts with the new target and steps at once
    EXPECT_EQ(rt::load(rig.stats.phaseTargetApplyAck), 2u);
    // The step count starts over with each new request; without that it would read 2 here.
    EXPECT_EQ(rt::load(rig.stats.phaseLockStepCount), 1u);
    EXPECT_EQ(rt::load(rig.stats.phaseTargetLastDeltaFrames), 24);
}

}  // namespace
