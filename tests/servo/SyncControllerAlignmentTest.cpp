// Waiting for references, alignment with the three instant-sync modes, re-arming, and the warm
// start.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/servo/ServoRig.h"
#include "tests/support/CaseName.h"

namespace {

using servotest::ServoRig;

struct CountCase {
    const char* what;
    int references;
    bool aligned;
    double phaseError;  // published after the last reference
};
TESTSUPPORT_PRINTS_AS_WHAT(CountCase)

class AlignmentCount : public ::testing::TestWithParam<CountCase> {};

// Auto snap makes alignment visible in the phase error: the tracked phase moves to the target,
// so the virtual clock, 100 frames ahead of it, shows an error of +100.
TEST_P(AlignmentCount, AlignsAtTheTwentiethReference) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 2u);
    rig.references(c.references, 100);
    EXPECT_EQ(rig.servo->aligned(), c.aligned);
    EXPECT_NEAR(rig.relativePhaseError(), c.phaseError, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignmentCount,
                         ::testing::Values(CountCase{"19th reference still waits", 19, false, 0.0},
                                           CountCase{"20th reference aligns", 20, true, 100.0}),
                         testsupport::caseName<CountCase>);

TEST(AlignmentCount, CountsOnlyWhileTheRenderPublishesTiming) {
    ServoRig rig;
    rig.references(15, 0);
    rt::store(rig.stats.referenceRunning, 0u);
    rig.reference(0);
    EXPECT_EQ(rig.servo->referenceCount(), 0u);
    rt::store(rig.stats.referenceRunning, 1u);
    rig.references(19, 0);
    EXPECT_FALSE(rig.servo->aligned());
    rig.reference(0);
    EXPECT_TRUE(rig.servo->aligned());
}

struct UnusedReferenceCase {
    const char* what;
    std::uint64_t host;
    double sample;
    std::uint32_t idle;
};
TESTSUPPORT_PRINTS_AS_WHAT(UnusedReferenceCase)

class UnusedReference : public ::testing::TestWithParam<UnusedReferenceCase> {};

TEST_P(UnusedReference, IsNotCounted) {
    const auto& c = GetParam();
    ServoRig rig;
    rig.references(5, 0);
    rig.query(c.host, c.sample, c.idle);
    EXPECT_EQ(rig.servo->referenceCount(), c.idle != 0 ? 0u : 5u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusedReference,
                         ::testing::Values(UnusedReferenceCase{"host time 0", 0, 2e6, 0},
                                           UnusedReferenceCase{"sample time 0", 9'000'000, 0, 0},
                                           UnusedReferenceCase{"negative sample time", 9'000'000, -5, 0},
                                           UnusedReferenceCase{"NaN sample time", 9'000'000, NAN, 0},
                                           UnusedReferenceCase{"idle clears the count", 9'000'000, 2e6, 1}),
                         testsupport::caseName<UnusedReferenceCase>);

TEST(UnusedReference, TheSameReferenceAgainIsNotCounted) {
    ServoRig rig;
    rig.references(5, 0);
    const std::uint64_t host = rig.servo->LastSmoothedHostTime() + 1000;
    rig.query(host, 3e6);
    rig.query(host, 3e6 + 512);
    EXPECT_EQ(rig.servo->referenceCount(), 6u);
}

// A cleared aligned flag (here: the rate loop switched off) aligns again at the very next
// reference, since the count is already at 20.
TEST(AlignmentRearm, TheNextReferenceAfterTheClearAlignsAgain) {
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 2u);
    rig.references(20, 0);
    ASSERT_TRUE(rig.servo->aligned());

    rt::store(rig.stats.pllRateEnabledRequest, 0u);
    rig.reference(0);
    EXPECT_FALSE(rig.servo->aligned());
    rt::store(rig.stats.pllRateEnabledRequest, 1u);
    rig.reference(60);  // aligns here: the snap takes the 60 frames into the tracked phase
    EXPECT_TRUE(rig.servo->aligned());
    EXPECT_NEAR(rig.relativePhaseError(), 60.0, 1e-6);
}

struct SnapCase {
    const char* what;
    std::uint32_t buffer;
    double ahead;           // frames ahead of the target at alignment
    double expectedError;   // what the snap leaves as phase error
};
TESTSUPPORT_PRINTS_AS_WHAT(SnapCase)

class AutoSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(AutoSnap, LimitsTheAlignmentStep) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 2u);
    rt::store(rig.stats.outputBufferFrames, c.buffer);
    rig.references(20, c.ahead);
    ASSERT_TRUE(rig.servo->aligned());
    EXPECT_NEAR(rig.relativePhaseError(), c.expectedError, 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoSnap,
    ::testing::Values(SnapCase{"512 frames: a 100-frame error is taken whole", 512, 100, 100},
                      SnapCase{"512 frames: 250 limited to 220", 512, -250, -220},
                      SnapCase{"512 frames: -250 limited to 220", 512, 250, 220},
                      SnapCase{"256 frames: 127 limited to 125.44", 256, -127, -125.44},
                      SnapCase{"256 frames: -127 limited to 125.44", 256, 127, 125.44}),
    testsupport::caseName<SnapCase>);

// Alignment steps the clock itself: the virtual clock ends on the target, on the buffer cycle it
// was on (37 buffers ahead of the real device here), so no error remains.
TEST(AlignmentStep, StepsTheClockOntoTheTarget) {
    ServoRig rig;
    rig.references(19, 150);
    const std::uint64_t before = rig.servo->LastSmoothedHostTime();
    rig.reference(150);
    EXPECT_TRUE(rig.servo->aligned());
    EXPECT_NEAR(rig.relativePhaseError(), 0.0, 1e-6);
    // 150 frames ahead of the target: its host times moved 150 frames' worth of ticks later.
    const double expected = static_cast<double>(before) + (ServoRig::kBuffer + 150) * rig.ticksPerFrame;
    EXPECT_NEAR(static_cast<double>(rig.servo->LastSmoothedHostTime()), expected, 2.0);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u);
    EXPECT_EQ(rt::load(rig.stats.syncSnapCount), 0u);
}

TEST(AlignmentStep, GradualModeLeavesTheClockAndTheErrorAlone) {
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 0u);
    rig.references(19, 150);
    const std::uint64_t before = rig.servo->LastSmoothedHostTime();
    rig.reference(150);
    EXPECT_TRUE(rig.servo->aligned());
    // Only the first tracking step (its largest, 0.16 frames) moved the tracked phase.
    EXPECT_NEAR(rig.relativePhaseError(), 0.16, 1e-9);
    EXPECT_NEAR(static_cast<double>(rig.servo->LastSmoothedHostTime()),
                static_cast<double>(before) + ServoRig::kBuffer * rig.ticksPerFrame, 2.0);
}

TEST(AlignmentStep, AnUnknownInstantSyncModeIsWrittenBackAsAlignment) {
    ServoRig rig;
    rt::store(rig.stats.instantSyncRequest, 7u);
    rig.references(20, 150);
    EXPECT_EQ(rt::load(rig.stats.instantSyncRequest), 1u);
    EXPECT_NEAR(rig.relativePhaseError(), 0.0, 1e-6);
}

struct WarmCase {
    const char* what;
    bool learning;
    double learned;
    double seed;  // given to SetWarmStartRatio; 0: none
    double ratio;
};
TESTSUPPORT_PRINTS_AS_WHAT(WarmCase)

class WarmStart : public ::testing::TestWithParam<WarmCase> {};

TEST_P(WarmStart, LoadsTheRatioAtAlignment) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.pllLearningEnabledRequest, c.learning ? 1u : 0u);
    rt::store(rig.stats.learnedBaseRateScalar, c.learned);
    if (c.seed != 0) rig.servo->SetWarmStartRatio(c.seed);
    rig.references(20, 0);
    ASSERT_TRUE(rig.servo->aligned());
    EXPECT_DOUBLE_EQ(rig.servo->ratio(), c.ratio) << c.what;
    EXPECT_DOUBLE_EQ(rig.servo->warmStartRatio(), c.ratio) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarmStart,
    ::testing::Values(WarmCase{"learning off starts at 1", false, 1.0001, 1.0002, 1.0},
                      WarmCase{"the learned ratio", true, 1.0001, 1.0002, 1.0001},
                      WarmCase{"a learned 2.0 gives way to the seed", true, 2.0, 1.0002, 1.0002},
                      WarmCase{"a learned 0.5 gives way to the seed", true, 0.5, 0.9998, 0.9998},
                      WarmCase{"a NaN learned ratio gives way to the seed", true, NAN, 1.0002, 1.0002},
                      WarmCase{"neither usable starts at 1", true, 2.0, 0, 1.0},
                      WarmCase{"a seed of 2.0 is no seed", true, 2.0, 2.0, 1.0}),
    testsupport::caseName<WarmCase>);

}  // namespace
