// The rate loop, saturation and runaway resets, the settle window, the lock with its hold, and
// what the resets, the rate check and idle clear.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "driver/servo/SyncTuning.h"
#include "tests/servo/ServoRig.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::SyncController;
using servotest::ServoRig;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Taken from the driver's default table, so the expected ratios below follow a change of the
// default gain.
constexpr double kCoarseGain = driver::servo::kDefaultPllTuningParams[0];

// Auto snap turns the virtual clock's distance from the target at alignment into the servo's
// first phase error.
void alignWithError(ServoRig& rig, double error) {
    // The mode has to be in place before the 20th reference, since that is the one that aligns and
    // snaps.
    rt::store(rig.stats.instantSyncRequest, 2u);
    rig.references(20, error);
}

// The ratio expected after a single aligned update: a positive error means the virtual clock is
// ahead and lowers it, by error x gain.
struct CoarseCase {
    const char* what;
    double error;
    double ratio;
};
TESTSUPPORT_PRINTS_AS_WHAT(CoarseCase)

class CoarseStep : public ::testing::TestWithParam<CoarseCase> {};

// The rig places phases to a whole host tick and the phase arithmetic rounds, so the boundary
// rows sit 0.01 frames to either side of 48.
TEST_P(CoarseStep, StopsAtFortyEightFrames) {
    const auto& c = GetParam();
    ServoRig rig;
    alignWithError(rig, c.error);
    // Checked first, so that a wrong ratio below cannot come from a misplaced phase.
    ASSERT_NEAR(rig.relativePhaseError(), c.error, 1e-6);
    EXPECT_NEAR(rt::load(rig.stats.currentBaseRateScalar), c.ratio, 1e-14) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoarseStep,
                         ::testing::Values(CoarseCase{"47.5 ahead slows the ratio", 47.5, 1 - 47.5 * kCoarseGain},
                                           CoarseCase{"47.5 behind speeds it up", -47.5, 1 + 47.5 * kCoarseGain},
                                           CoarseCase{"just below 48 steps", 47.99, 1 - 47.99 * kCoarseGain},
                                           CoarseCase{"48 makes no step", 48.01, 1.0},
                                           CoarseCase{"-48 makes no step", -48.01, 1.0},
                                           CoarseCase{"100 makes no step", 100, 1.0}),
                         testsupport::caseName<CoarseCase>);

struct SaturationCase {
    const char* what;
    // Loaded as it stands, so it may lie beyond the ratio's limits.
    double warm;   // learned ratio loaded at alignment
    double error;  // held constant after alignment
    // The aligning reference counts as the first of these.
    int updates;   // aligned updates
    std::uint64_t snaps;
};
TESTSUPPORT_PRINTS_AS_WHAT(SaturationCase)

class Saturation : public ::testing::TestWithParam<SaturationCase> {};

TEST_P(Saturation, SixPinnedUpdatesResetTheServo) {
    const auto& c = GetParam();
    ServoRig rig;
    // The learned ratio is loaded at alignment and only with learning on, so both stores must come
    // before the references.
    rt::store(rig.stats.pllLearningEnabledRequest, 1u);
    rt::store(rig.stats.learnedBaseRateScalar, c.warm);
    alignWithError(rig, c.error);  // the 20th reference is the first aligned update
    // One update has already run inside alignWithError, so 6 updates need 5 more references here.
    rig.references(c.updates - 1, c.error);
    EXPECT_EQ(rt::load(rig.stats.syncSnapCount), c.snaps) << c.what;
    if (c.snaps != 0) {
        EXPECT_EQ(rig.servo->ratio(), 1.0);
        EXPECT_FALSE(rig.servo->aligned());
    }
}

// An error of -20 means the virtual clock is behind and pushes the ratio up, +20 pushes it down.
// Starting 5e-8 below 1.0003, the first push already lands on the limit, so that update is number
// one and the sixth resets. At 1.0004 with +20 the push leads away from the limit, and even 12
// updates do not reset.
INSTANTIATE_TEST_SUITE_P(
    Cases, Saturation,
    ::testing::Values(
        // The limit is judged after the clamp: the update that reaches it counts.
        SaturationCase{"reaching the upper limit: reset at the sixth", 1.0003 - 5e-8, -20, 6, 1},
        SaturationCase{"reaching the upper limit: five are not enough", 1.0003 - 5e-8, -20, 5, 0},
        SaturationCase{"beyond the upper limit: reset at the sixth", 1.0004, -20, 6, 1},
        SaturationCase{"pinned low and still pushed down: reset at the sixth", 0.9995, 20, 6, 1},
        // An error that pulls the ratio off the limit ends the run.
        SaturationCase{"pulled off the limit: no run", 1.0004, 20, 12, 0},
        SaturationCase{"ten frames of error are not saturation", 1.0004, -10, 12, 0}),
    testsupport::caseName<SaturationCase>);

struct RunawayCase {
    const char* what;
    std::uint32_t clientActive;
    // Added to the 100 frames the servo aligned at, so it is the phase error itself, not the
    // distance from the target.
    double jump;
    std::uint64_t snaps;
    // 2 is left by a runaway reset; 1 is the ordinary unlocked state.
    std::uint32_t status;
};
TESTSUPPORT_PRINTS_AS_WHAT(RunawayCase)

class Runaway : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(Runaway, APhaseErrorAbove500FramesResets) {
    const auto& c = GetParam();
    ServoRig rig;
    // Gradual mode takes over the 100 frames as the tracked phase, leaving an error near 0 from
    // which the jump can be measured.
    rt::store(rig.stats.instantSyncRequest, 0u);
    rig.references(20, 100);
    // Changed after alignment, so the client is missing in just the one update that sees the jump.
    rt::store(rig.stats.virtualClientActive, c.clientActive);
    rig.reference(100 + c.jump);
    EXPECT_EQ(rt::load(rig.stats.syncSnapCount), c.snaps) << c.what;
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), c.status) << c.what;
    // Without a client the aligned flag is cleared for that reason alone, so it would say nothing
    // about the runaway check.
    if (c.clientActive != 0) {
        EXPECT_EQ(rig.servo->aligned(), c.snaps == 0);
    }
}

// The tracked phase creeps towards the target by at most 0.16 frames an update, so the rows keep 1
// to 1.5 frames of distance from 500: -501.5 is still beyond the limit after such steps, and 499
// still within it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Runaway,
    ::testing::Values(RunawayCase{"501 frames with a client", 1, 501.5, 1, 2},
                      RunawayCase{"499 frames with a client", 1, 499, 0, 1},
                      RunawayCase{"-501 frames with a client", 1, -501.5, 1, 2},
                      RunawayCase{"501 frames without a client", 0, 501.5, 0, 1}),
    testsupport::caseName<RunawayCase>);

// A buffer-size change while a client plays holds the error in use at 0 for two seconds of the
// real device's samples: the ratio does not move although the phase error stays at 5 frames.
TEST(SettleWindow, ABufferChangeHoldsTheErrorAtZeroForTwoSeconds) {
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 0u);
    // Twenty references align the servo and five more track at zero error, so the ratio is steady
    // before the buffer changes.
    rig.references(25, 0);
    rt::store(rig.stats.observedVirtualIOBufferFrames, 256u);
    // The change is noticed at the next reference, which lies one buffer further on; the two
    // seconds run from that sample time.
    const double changedAt = rig.realSample + ServoRig::kBuffer;
    rig.reference(5);
    const double held = rig.servo->ratio();
    // 2 x 48000 / 512 = 187.5, cut to 187. The loop runs 186 references and ends 95,232 frames
    // after the change, inside the 96,000 of the window. Two more references reach 96,256, and
    // there the 5 frames ahead must lower the ratio.
    const int settleReferences = static_cast<int>(2 * ServoRig::kRate / ServoRig::kBuffer);  // 187
    for (int i = 1; i < settleReferences; ++i) {
        rig.reference(5);
        // Exact equality, since even a tiny correction would mean that the error was used during
        // the window.
        ASSERT_EQ(rig.servo->ratio(), held) << "reference " << i;
        ASSERT_EQ(rt::load(rig.stats.observedTrackingRatePpm), 0.0);
    }
    ASSERT_LT(rig.realSample, changedAt + 2 * ServoRig::kRate);
    rig.reference(5);
    rig.reference(5);
    EXPECT_GE(rig.realSample, changedAt + 2 * ServoRig::kRate);
    EXPECT_LT(rig.servo->ratio(), held);
}

TEST(SettleWindow, AChangeWithoutAClientDoesNotHoldTheError) {
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 0u);
    rig.references(25, 0);
    // The client flag and the buffer size change before the same reference, so the servo sees the
    // new size while nobody plays. With the client back, the 5-frame error must act at once.
    rt::store(rig.stats.virtualClientActive, 0u);
    rt::store(rig.stats.observedVirtualIOBufferFrames, 256u);
    rig.reference(0);
    rt::store(rig.stats.virtualClientActive, 1u);
    rig.reference(0);  // aligns again: the missing client cleared the flag
    ASSERT_TRUE(rig.servo->aligned());
    const double before = rig.servo->ratio();
    rig.reference(5);
    EXPECT_LT(rig.servo->ratio(), before);
}

// Runs references until the servo locks and returns the monotonic time from the first reference
// whose filtered error was below 0.8 frames to the lock, in ms (-1: no lock).
double msFromQuietToLock(ServoRig& rig, double ahead) {
    std::int64_t quietSince = -1;
    // A bound on the wait: 2000 references of 512 frames are about 21 seconds, well beyond the
    // longest hold tested.
    for (int i = 0; i < 2000; ++i) {
        rig.reference(ahead);
        // Read after the reference, so the time is that of the update which first saw the quiet
        // error, the moment the servo's own hold can begin.
        if (quietSince < 0 && std::fabs(rig.servo->filteredError()) < SyncController::kLockBelowFrames)
            quietSince = rig.clock.steadyNanos();
        if (rt::load(rig.stats.phaseLockStatus) == 0)
            return static_cast<double>(rig.clock.steadyNanos() - quietSince) / 1e6;
        // One reading at or above the threshold discards the time gathered so far, because the
        // hold has to be unbroken.
        if (std::fabs(rig.servo->filteredError()) >= SyncController::kLockBelowFrames) quietSince = -1;
    }
    return -1;
}

// 512 frames at 48 kHz are 10.67 ms, the finest step at which a lock can be noticed.
constexpr double kReferenceMs = ServoRig::kBuffer / ServoRig::kRate * 1000;

struct LockHoldCase {
    const char* what;
    std::uint32_t holdMs;
};
TESTSUPPORT_PRINTS_AS_WHAT(LockHoldCase)

class Lock : public ::testing::TestWithParam<LockHoldCase> {};

// The lock needs the filtered error below 0.8 frames for the whole hold; it is lost only above
// 2.2 frames, and an error between the two neither locks nor counts towards the hold.
TEST_P(Lock, NeedsTheWholeHoldAndHasHysteresis) {
    const double hold = GetParam().holdMs;
    ServoRig rig;
    rt::store(rig.stats.lockStableHoldMsRequest, GetParam().holdMs);
    // One reference short of alignment, so the hold cannot have started before the helper begins
    // to measure.
    rig.references(19, 0);
    const double first = msFromQuietToLock(rig, 0);
    EXPECT_GE(first, hold);
    // The lock falls on the first reference at or after the end of the hold: for 500 ms that is 47
    // intervals, or 501.3 ms, and for 2000 ms it is 188, or 2005.3 ms.
    EXPECT_LT(first, hold + kReferenceMs);

    // Sixty references give the filter time to settle on 2.0, which is above the locking threshold
    // but below the one that loses the lock.
    rig.references(60, 2.0);
    EXPECT_NEAR(rig.servo->filteredError(), 2.0, 1e-3);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 0u) << "2.0 frames keeps the lock";
    rig.references(10, 2.5);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u) << "2.5 frames loses it";

    // Twice the hold at 1.0 frame, 93 references for 500 ms. If this stretch counted towards the
    // hold, the lock would come here, or too early in the measurement that follows.
    rig.references(static_cast<int>(2 * hold / kReferenceMs), 1.0);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u) << "1.0 frame does not lock";
    const double again = msFromQuietToLock(rig, 0.3);
    EXPECT_GE(again, hold);
    EXPECT_LT(again, hold + kReferenceMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lock,
                         ::testing::Values(LockHoldCase{"default hold", 500}, LockHoldCase{"long hold", 2000}),
                         testsupport::caseName<LockHoldCase>);

TEST(Reset, AResetGenerationChangeResetsFully) {
    ServoRig rig;
    // The error of 30 moves the ratio off 1 and leaves a phase error maximum, so the values
    // checked after the reset had something to lose.
    alignWithError(rig, 30);
    rig.references(10, 0);
    // Without a value here, the zero expected after the reset would prove nothing.
    ASSERT_NE(rt::load(rig.stats.controlObservedMs), 0.0);
    rt::store(rig.stats.resetGeneration, 1u);
    // Storing the generation does nothing by itself; the servo compares it at its next update and
    // resets there. That reference is not counted either, so the count is 0 afterwards.
    rig.reference(0);
    EXPECT_FALSE(rig.servo->aligned());
    EXPECT_EQ(rig.servo->ratio(), 1.0);
    EXPECT_EQ(rt::load(rig.stats.virtualRateScalar), 1.0);
    EXPECT_EQ(rt::load(rig.stats.controlObservedMs), 0.0);
    EXPECT_EQ(rt::load(rig.stats.phaseErrorMaxSamples), 0.0);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u);
    // A requested reset is not a snap, unlike the saturation and runaway resets, which raise this
    // counter.
    EXPECT_EQ(rt::load(rig.stats.syncSnapCount), 0u);
    // Counting starts over; a wrap of the counter through 0 is a change as well.
    EXPECT_EQ(rig.servo->referenceCount(), 0u);
    rig.references(25, 0);
    // Only a difference from the last generation seen matters, not a larger value, so 1 followed
    // by 0 resets again.
    rt::store(rig.stats.resetGeneration, 0u);
    rig.reference(0);
    EXPECT_FALSE(rig.servo->aligned());
}

TEST(RateCheck, DevicesMoreThanOneHertzApartAreNotCompared) {
    ServoRig rig;
    // 1.5 Hz away from 48000: twice the usual number of references must not align the servo. At
    // 48000.9 the difference is within 1 Hz and 20 are enough.
    rt::store(rig.stats.outputNominalRateHz, 48001.5f);
    rig.references(40, 0);
    EXPECT_FALSE(rig.servo->aligned());
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u);
    rt::store(rig.stats.outputNominalRateHz, 48000.9f);
    rig.references(20, 0);
    EXPECT_TRUE(rig.servo->aligned());
}

struct IdleCase {
    const char* what;
    std::uint32_t status;  // phaseLockStatus before idling
    double ratio;          // ratio after
};
TESTSUPPORT_PRINTS_AS_WHAT(IdleCase)

class Idle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(Idle, ClearsTheServoAndFallsBackToTheRealScalarUnlessLocked) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.pllLearningEnabledRequest, 1u);
    // The learned 1.0001, the real device's 0.99995 and the nominal 1 all differ, so the ratio
    // after idling shows where it came from.
    rt::store(rig.stats.learnedBaseRateScalar, 1.0001);
    rt::store(rig.stats.rateScalar, 0.99995);
    rig.references(20, 0);
    // Written by hand, as 20 references last about 213 ms and the default hold of 500 ms would not
    // have locked yet.
    rt::store(rig.stats.phaseLockStatus, c.status);
    rt::store(rig.stats.phaseLockState, 4u);
    rt::store(rig.stats.powerState, 1u);
    rig.query(0, 0, 1);
    EXPECT_DOUBLE_EQ(rig.servo->ratio(), c.ratio) << c.what;
    EXPECT_DOUBLE_EQ(rt::load(rig.stats.virtualRateScalar), c.status != 0 ? c.ratio : 1.0001) << c.what;
    EXPECT_FALSE(rig.servo->aligned());
    EXPECT_EQ(rig.servo->referenceCount(), 0u);
    // Holds for the locked row too: the status decides about the ratio first and is cleared
    // afterwards.
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u);
    EXPECT_EQ(rt::load(rig.stats.phaseLockState), 0u);
    EXPECT_EQ(rig.servo->effectiveClockPath(), 1u);
    EXPECT_FALSE(rig.servo->effectivePll());
}

INSTANTIATE_TEST_SUITE_P(Cases, Idle,
                         ::testing::Values(IdleCase{"unlocked takes the real device's scalar", 1, 0.99995},
                                           IdleCase{"locked keeps its ratio", 0, 1.0001}),
                         testsupport::caseName<IdleCase>);

// No non-finite value reaches the ratio, whichever input is poisoned.
struct PoisonCase {
    const char* what;
    // Receives the controller as well as the block, because the warm-start seed is set through a
    // method and has no field to poison.
    std::function<void(RTDirectStats&, SyncController&)> poison;
};
TESTSUPPORT_PRINTS_AS_WHAT(PoisonCase)

class NonFinite : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(NonFinite, InputsKeepTheRatioFinite) {
    const auto& c = GetParam();
    ServoRig rig;
    // Learning makes the servo consult the learned ratio and the seed, and clock path 1 makes it
    // take the real device's scalar; without these requests some of the poisoned inputs would not
    // be put to use.
    rt::store(rig.stats.pllLearningEnabledRequest, 1u);
    rt::store(rig.stats.clockPathRequest, 1u);
    // Done before the first reference, so the bad value is already there when the servo aligns and
    // loads its ratio.
    c.poison(rig.stats, *rig.servo);
    std::uint64_t lastHost = 0;
    for (int i = 0; i < 400; ++i) {
        // The error swings by 6 frames either way, about three full cycles in 400 references, so
        // the gains are multiplied by nonzero errors of both signs.
        rig.reference(6 * std::sin(i * 0.05));
        const double published = rt::load(rig.stats.virtualRateScalar);
        ASSERT_TRUE(std::isfinite(published)) << c.what << " at " << i;
        // The margin covers rounding at the limits. A NaN has already failed the check for finite
        // values above.
        ASSERT_GE(published, SyncController::kRatioMin - 1e-12);
        ASSERT_LE(published, SyncController::kRatioMax + 1e-12);
        ASSERT_TRUE(std::isfinite(rig.servo->ratio()));
        ASSERT_TRUE(std::isfinite(rt::load(rig.stats.relativePhaseError)));
        ASSERT_TRUE(std::isfinite(rt::load(rig.stats.observedTrackingRatePpm)));
        ASSERT_TRUE(std::isfinite(rt::load(rig.stats.observedTrackingPhasePpm)));
        ASSERT_TRUE(std::isfinite(rt::load(rig.stats.observedAnchorOffset)));
        ASSERT_TRUE(std::isfinite(rt::load(rig.stats.controlEffortMax)));
        // Host times must not run backwards either, whatever the poisoned input does to the ratio.
        ASSERT_GE(rig.servo->LastSmoothedHostTime(), lastHost);
        lastHost = rig.servo->LastSmoothedHostTime();
    }
    // Staying finite by never aligning would not do: the servo has to work past the bad input.
    EXPECT_TRUE(rig.servo->aligned()) << c.what;
}

void fillTuning(RTDirectStats& s, double v) {
    rt::store(s.pllTuningEnabled, 1u);
    for (double& p : s.pllTuningParams) rt::store(p, v);
}

// The kinds of bad value fail differently: NaN slips through comparisons and so through a plain
// clamp, infinity turns into NaN in differences such as inf - inf, and 1e300 passes a check for
// finite values but overflows when squared.
INSTANTIATE_TEST_SUITE_P(
    Cases, NonFinite,
    ::testing::Values(
        PoisonCase{"tuning all NaN", [](RTDirectStats& s, SyncController&) { fillTuning(s, NAN); }},
        PoisonCase{"tuning all infinite", [](RTDirectStats& s, SyncController&) { fillTuning(s, kInf); }},
        PoisonCase{"tuning all negative infinite", [](RTDirectStats& s, SyncController&) { fillTuning(s, -kInf); }},
        PoisonCase{"tuning all huge", [](RTDirectStats& s, SyncController&) { fillTuning(s, 1e300); }},
        PoisonCase{"rate scalar NaN",
                   [](RTDirectStats& s, SyncController&) { rt::store(s.rateScalar, NAN); }},
        PoisonCase{"rate scalar infinite",
                   [](RTDirectStats& s, SyncController&) { rt::store(s.rateScalar, kInf); }},
        PoisonCase{"rate scalar huge", [](RTDirectStats& s, SyncController&) { rt::store(s.rateScalar, 1e300); }},
        PoisonCase{"strength NaN",
                   [](RTDirectStats& s, SyncController&) { rt::store(s.pllStrengthMultiplierRequest, NAN); }},
        PoisonCase{"learned ratio infinite",
                   [](RTDirectStats& s, SyncController&) { rt::store(s.learnedBaseRateScalar, kInf); }},
        PoisonCase{"warm seed NaN", [](RTDirectStats&, SyncController& c) { c.SetWarmStartRatio(NAN); }},
        PoisonCase{"host-time offset NaN",
                   [](RTDirectStats& s, SyncController&) { rt::store(s.reportedHostTimeOffsetSamples, NAN); }},
        PoisonCase{"callback phase infinite",
                   [](RTDirectStats& s, SyncController&) {
                       rt::store(s.callbackPhaseValid, 1u);
                       rt::store(s.callbackPhaseSamples, kInf);
                       rt::store(s.callbackPhasePeriodSamples, NAN);
                   }},
        PoisonCase{"callback phase huge",
                   [](RTDirectStats& s, SyncController&) {
                       // The valid flag is set here as well, so the phase is presented as usable.
                       // Both numbers are finite and their quotient is a harmless -1, but a
                       // product of the two overflows to infinity.
                       rt::store(s.callbackPhaseValid, 1u);
                       rt::store(s.callbackPhaseSamples, -1e300);
                       rt::store(s.callbackPhasePeriodSamples, 1e300);
                   }}),
    testsupport::caseName<PoisonCase>);

}  // namespace
