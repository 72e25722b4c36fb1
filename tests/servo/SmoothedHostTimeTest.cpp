// Host times of the virtual device: integration of sample time at the servo's ratio against a
// closed form, the pass-through cases, re-anchoring, and the fixed offset.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/servo/ServoRig.h"
#include "tests/support/CaseName.h"

namespace {

using servotest::ServoRig;

// One run of the integration test. The ratio is stored as the real device's scalar and divides the
// ticks per frame, so a ratio above 1 hands out fewer ticks for the same frames.
struct IntegrationCase {
    const char* what;
    platform::Timebase timebase;
    double ratio;
    double chunk;  // frames per zero time stamp
};
TESTSUPPORT_PRINTS_AS_WHAT(IntegrationCase)

class Integration : public ::testing::TestWithParam<IntegrationCase> {};

// After any number of calls the whole ticks handed out plus the carried fraction are exactly the
// tick count of the frames integrated so far: no fraction of a tick is lost between calls.
TEST_P(Integration, FollowsTheClosedForm) {
    const auto& c = GetParam();
    ServoRig rig(c.timebase);
    rt::store(rig.stats.clockPathRequest, 1u);  // re-seeds at the real device's scalar
    rt::store(rig.stats.rateScalar, c.ratio);
    rig.reference(0);
    // Compared exactly, because the closed form below divides by c.ratio; with any other ratio in
    // the servo, the later failures would say nothing about the integration.
    ASSERT_EQ(rig.servo->outputRatio(), c.ratio);

    // For 125/3 this is 1e9 x 3 / 125 = 24,000,000 ticks a second, or 500 a frame at 48 kHz. The
    // unit timebase gives 20833.33, so there the fraction matters in nearly every call.
    const double ticksPerFrame = 1e9 * c.timebase.denom / c.timebase.numer / ServoRig::kRate;
    const double startSample = rig.virtualSample;
    const std::uint64_t startHost = rig.servo->LastSmoothedHostTime();
    // The first reference may already have left a fraction in the carry, so it is taken as the
    // baseline and subtracted again below.
    const double startCarry = rig.servo->timeline().carry();
    double frames = 0;
    while (frames < ServoRig::kRate) {
        // The last step is cut to end on exactly one second: 441 does not divide 48000, so after
        // 108 full steps the 109th covers 372 frames.
        frames = std::min(frames + c.chunk, ServoRig::kRate);
        // A kit time of 1 shows that integration is at work: passed through, it would lie far
        // below startHost and the unsigned difference would wrap to a huge number.
        const std::uint64_t host = rig.servo->GetSmoothedHostTime(startSample + frames, 1, ServoRig::kRate);
        // One frame at the unit timebase and ratio 1.0001 is worth 20831.25 ticks: from a carry of
        // 0 the host time moves by 20831 and 0.25 stays in the carry.
        const double handedOut = static_cast<double>(host - startHost) + rig.servo->timeline().carry() - startCarry;
        ASSERT_NEAR(handedOut, frames * ticksPerFrame / c.ratio, 1e-5) << c.what << " at " << frames;
        // The carry stays within half a tick either way because host times are rounded to the
        // nearest tick; truncation would let it approach a whole one.
        ASSERT_LE(std::fabs(rig.servo->timeline().carry()), 0.5 + 1e-9);
    }
    // One second of frames at this ratio, to the tick.
    EXPECT_NEAR(static_cast<double>(rig.servo->LastSmoothedHostTime() - startHost),
                1e9 * c.timebase.denom / c.timebase.numer / c.ratio, 1.0);
}

constexpr platform::Timebase kUnit{1, 1};
constexpr platform::Timebase kManual = platform::ManualClock::kDefaultTimebase;

INSTANTIATE_TEST_SUITE_P(
    Cases, Integration,
    ::testing::Values(IntegrationCase{"unit timebase, nominal, 512 frames", kUnit, 1.0, 512},
                      IntegrationCase{"unit timebase, 1.0001, 512 frames", kUnit, 1.0001, 512},
                      IntegrationCase{"unit timebase, 0.9997, 441 frames", kUnit, 0.9997, 441},
                      IntegrationCase{"unit timebase, 1.0001, 1 frame", kUnit, 1.0001, 1},
                      IntegrationCase{"125 over 3, nominal, 512 frames", kManual, 1.0, 512},
                      IntegrationCase{"125 over 3, 1.0001, 512 frames", kManual, 1.0001, 512},
                      IntegrationCase{"125 over 3, 0.9997, 441 frames", kManual, 0.9997, 441},
                      IntegrationCase{"125 over 3, 1.0001, 1 frame", kManual, 1.0001, 1}),
    testsupport::caseName<IntegrationCase>);

struct PathCase {
    const char* what;
    std::uint32_t pll;
    std::uint32_t clockPath;
    bool passesThrough;
};
TESTSUPPORT_PRINTS_AS_WHAT(PathCase)

class ClockPath : public ::testing::TestWithParam<PathCase> {};

// The kit's time comes back unchanged for clock path 2, and for clock path 1 with the PLL off; the
// other combinations integrate from the last host time.
TEST_P(ClockPath, PassesTheKitsTimeThroughOrIntegrates) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.pllEnabledRequest, c.pll);
    rt::store(rig.stats.clockPathRequest, c.clockPath);
    rig.query(0, 0);
    const std::uint64_t anchor = rig.servo->LastSmoothedHostTime();
    const double sample = rig.virtualSample + 480;
    // Integration moves 480 x 500 = 240,000 ticks from the anchor, far from 7,777,777, so the two
    // outcomes cannot be confused.
    const std::uint64_t kit = anchor + 7'777'777;  // a kit clock that disagrees with integration
    const std::uint64_t host = rig.servo->GetSmoothedHostTime(sample, kit, ServoRig::kRate);
    if (c.passesThrough)
        EXPECT_EQ(host, kit) << c.what;
    else
        EXPECT_EQ(host, anchor + static_cast<std::uint64_t>(480 * rig.ticksPerFrame)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockPath,
                         ::testing::Values(PathCase{"PLL on, smoothed follow", 1, 0, false},
                                           PathCase{"PLL on, hard copy", 1, 1, false},
                                           PathCase{"PLL on, off", 1, 2, true},
                                           PathCase{"PLL off, smoothed follow", 0, 0, false},
                                           PathCase{"PLL off, hard copy", 0, 1, true},
                                           PathCase{"PLL off, off", 0, 2, true}),
                         testsupport::caseName<PathCase>);

// Going back 10000 frames is worth 5,000,000 ticks, but the kit's time lies only 3,000,000 back,
// so equality with it rules out integrating backwards. The last call then passes a kit time of 1
// and must continue from the new anchor, 256,000 ticks on.
TEST(Reanchor, ASampleTimeThatGoesBackwardsReanchorsAtTheKitsTime) {
    ServoRig rig;
    rig.query(0, 0);
    const std::uint64_t ahead = rig.servo->GetSmoothedHostTime(20000, 1, ServoRig::kRate);
    const std::uint64_t kit = ahead - 3'000'000;
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(10000, kit, ServoRig::kRate), kit);
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(10512, 1, ServoRig::kRate),
              kit + static_cast<std::uint64_t>(512 * rig.ticksPerFrame));
}

// A step of zero frames counts as forward: it neither re-anchors at the kit's 99 nor adds a tick.
TEST(Reanchor, TheSameSampleTimeGivesTheSameHostTime) {
    ServoRig rig;
    rig.query(0, 0);
    const std::uint64_t first = rig.servo->GetSmoothedHostTime(20000, 1, ServoRig::kRate);
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(20000, 99, ServoRig::kRate), first);
}

// NaN hands back the kit's time for that one call. The next call must still measure its 512 frames
// from 20000; a stored NaN would spoil every later difference.
TEST(Reanchor, ANonFiniteSampleTimeLeavesTheTimelineAlone) {
    ServoRig rig;
    rig.query(0, 0);
    const std::uint64_t first = rig.servo->GetSmoothedHostTime(20000, 1, ServoRig::kRate);
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(NAN, 4242, ServoRig::kRate), 4242u);
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(20512, 1, ServoRig::kRate),
              first + static_cast<std::uint64_t>(512 * rig.ticksPerFrame));
}

struct OffsetCase {
    const char* what;
    double offsetFrames;
    std::uint64_t kit;
    std::uint64_t expected;
};
TESTSUPPORT_PRINTS_AS_WHAT(OffsetCase)

class HostTimeOffset : public ::testing::TestWithParam<OffsetCase> {};

// 125/3 timebase at 48 kHz: 500 ticks per frame. Clock path 2 passes the kit's time through.
TEST_P(HostTimeOffset, MovesTheResult) {
    const auto& c = GetParam();
    ServoRig rig;
    rt::store(rig.stats.clockPathRequest, 2u);
    rt::store(rig.stats.reportedHostTimeOffsetSamples, c.offsetFrames);
    rig.query(0, 0);
    EXPECT_EQ(rig.servo->GetSmoothedHostTime(rig.virtualSample + 512, c.kit, ServoRig::kRate), c.expected) << c.what;
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// At 500 ticks a frame, 128 frames are 64,000 ticks, which takes 100,000 to 36,000 or 164,000.
// Both ends saturate: 1000 - 64,000 gives 0, and kMax - 10 + 64,000 gives kMax, where unsigned
// arithmetic would wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostTimeOffset,
    ::testing::Values(OffsetCase{"-128 frames on a smaller host time gives 0", -128, 1000, 0},
                      OffsetCase{"-128 frames earlier", -128, 100'000, 36'000},
                      OffsetCase{"+128 frames later", 128, 100'000, 164'000},
                      OffsetCase{"half a frame", 0.5, 100'000, 100'250},
                      OffsetCase{"beyond 128 is 128", 1000, 100'000, 164'000},
                      OffsetCase{"NaN is no offset", NAN, 100'000, 100'000},
                      OffsetCase{"later saturates at the largest host time", 128, kMax - 10, kMax}),
    testsupport::caseName<OffsetCase>);

}  // namespace
