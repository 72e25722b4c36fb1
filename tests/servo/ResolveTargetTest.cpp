// The phase target within the real device's buffer.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/servo/ServoRig.h"
#include "tests/support/CaseName.h"

namespace {

// Stored in resolvedLatencyTargetFrames, this means that no target has been worked out yet; the
// cases with another stored value must keep it.
constexpr std::uint32_t kUnresolved = kRTAutomaticOrUnresolved;

// target is what the call returns and storedAfter what the block holds afterwards. They differ
// when a stored value does not fit the buffer, since only the returned one is reduced.
struct TargetCase {
    const char* what;
    double bufferFrames;
    std::uint32_t stored;
    bool callbackValid;
    double callbackPhase;
    std::uint32_t latencyStrategy;
    std::uint32_t target;
    std::uint32_t storedAfter;
};
TESTSUPPORT_PRINTS_AS_WHAT(TargetCase)

class ResolveTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ResolveTarget, IsWorkedOutOnceAndStaysInsideTheBuffer) {
    const auto& c = GetParam();
    servotest::ServoRig rig;
    rt::store(rig.stats.resolvedLatencyTargetFrames, c.stored);
    rt::store(rig.stats.callbackPhaseValid, c.callbackValid ? 1u : 0u);
    rt::store(rig.stats.callbackPhaseSamples, c.callbackPhase);
    rt::store(rig.stats.latencyStrategy, c.latencyStrategy);
    EXPECT_EQ(rig.servo->ResolveAddedLatencyTargetFrames(rig.stats, c.bufferFrames), c.target) << c.what;
    EXPECT_EQ(rt::load(rig.stats.resolvedLatencyTargetFrames), c.storedAfter) << c.what;
}

// The callback phase is wrapped and rounded: 700.4 - 512 = 188.4 gives 188, and -3 gives 509.
// Without a usable phase the strategy is wrapped instead, 300 modulo 256 = 44. In the last row the
// buffer rounds to 2 frames, so the stored 5 returns 1 and stays 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTarget,
    ::testing::Values(
        TargetCase{"from the callback phase", 512, kUnresolved, true, 700.4, 8, 188, 188},
        TargetCase{"a negative callback phase wraps", 512, kUnresolved, true, -3, 8, 509, 509},
        TargetCase{"from the latency strategy without a phase", 512, kUnresolved, false, 100, 8, 8, 8},
        TargetCase{"from the latency strategy for a NaN phase", 512, kUnresolved, true, NAN, 8, 8, 8},
        TargetCase{"the strategy modulo the buffer", 256, kUnresolved, false, 0, 300, 44, 44},
        TargetCase{"a NaN buffer is 512 frames", NAN, kUnresolved, false, 0, 600, 88, 88},
        TargetCase{"a buffer below 2 is 512 frames", 1, kUnresolved, false, 0, 600, 88, 88},
        TargetCase{"a buffer above 4096 is 4096", 5000, kUnresolved, false, 0, 4100, 4, 4},
        TargetCase{"a stored target is taken modulo the buffer", 512, 600, true, 3, 8, 88, 600},
        TargetCase{"a 2.4-frame buffer is 2 frames", 2.4, 5, false, 0, 8, 1, 5}),
    testsupport::caseName<TargetCase>);

}  // namespace

namespace {

// The servo works the target out when it aligns, from the callback phase the router measures by
// then, not from whatever was there at its first reference.
TEST(ResolveTarget, IsWorkedOutWhenTheServoAligns) {
    servotest::ServoRig rig;
    rig.references(10, 0);
    // Ten references are too few to align, so the target must still be open. Had it been settled
    // already, the phase stored next would come too late to count.
    EXPECT_EQ(rt::load(rig.stats.resolvedLatencyTargetFrames), kUnresolved);
    rt::store(rig.stats.callbackPhaseValid, 1u);
    rt::store(rig.stats.callbackPhaseSamples, 300.0);
    rig.references(10, 0);
    EXPECT_TRUE(rig.servo->aligned());
    // 300 can only come from the phase stored between the two batches, which shows that the target
    // was worked out after it.
    EXPECT_EQ(rt::load(rig.stats.resolvedLatencyTargetFrames), 300u);
}

}  // namespace
