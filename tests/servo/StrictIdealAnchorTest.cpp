// The ideal anchor extrapolated from the references and the correction it reports.

#include "driver/servo/StrictIdealAnchor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/CaseName.h"

namespace {

using driver::servo::StrictIdealAnchor;

// Timebase 125/3 at 48 kHz: 500 ticks per frame; one second is 24,000,000 ticks.
constexpr double kTicksPerSecond = 1e9 * 3 / 125;
constexpr std::uint64_t kHost = 1'000'000'000;
constexpr double kSample = 480'000;

struct AnchorCase {
    const char* what;
    double rateScalar;
    double errorTicks;  // how far the second reference lies from the extrapolation
    double ppm;
    std::uint64_t anchorHost;  // after the second reference
};
TESTSUPPORT_PRINTS_AS_WHAT(AnchorCase)

class IdealAnchor : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(IdealAnchor, PullsTowardsTheReference) {
    const auto& c = GetParam();
    StrictIdealAnchor a;
    a.update(kHost, kSample, 48000, c.rateScalar, kTicksPerSecond);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.correctionPpm(), 0.0);
    const double scalar = c.rateScalar > 0.5 && c.rateScalar < 2 ? c.rateScalar : 1.0;
    const double expected = 48000 * 500 * scalar;
    a.update(kHost + static_cast<std::uint64_t>(expected + c.errorTicks), kSample + 48000, 48000, c.rateScalar,
             kTicksPerSecond);
    EXPECT_NEAR(a.correctionPpm(), c.ppm, 1e-9) << c.what;
    EXPECT_EQ(a.hostTime(), c.anchorHost) << c.what;
    EXPECT_EQ(a.sampleTime(), kSample + 48000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdealAnchor,
    ::testing::Values(
        AnchorCase{"on the extrapolation: no correction", 1.0, 0, 0, kHost + 24'000'000},
        AnchorCase{"within 0.05 frames: no correction", 1.0, 20, 0, kHost + 24'000'000},
        // 100 ticks is 0.2 frames: 500 x clamp(0.08 x 0.2) = 8 ticks.
        AnchorCase{"0.2 frames late: the frame term", 1.0, 100, 8.0 / 24'000'000 * 1e6, kHost + 24'000'008},
        // 1000 ticks is beyond a frame: 0.005 x 1000 = 5, plus 500 x 0.08 = 40.
        AnchorCase{"2 frames late: both terms", 1.0, 1000, 45.0 / 24'000'000 * 1e6, kHost + 24'000'045},
        // 10000 ticks: the first term is held to 0.8 ppm of the span (19.2 ticks).
        AnchorCase{"20 frames early: both terms at their limits", 1.0, -10000, -59.2 / 24'000'000 * 1e6,
                   kHost + 24'000'000 - 59},
        AnchorCase{"the real device's scalar sets the ticks per frame", 1.0001, 0, 0, kHost + 24'002'400},
        AnchorCase{"an absurd scalar counts as 1", 3.0, 0, 0, kHost + 24'000'000}),
    testsupport::caseName<AnchorCase>);

TEST(IdealAnchor, IgnoresUnusableReferences) {
    StrictIdealAnchor a;
    a.update(0, kSample, 48000, 1.0, kTicksPerSecond);
    a.update(kHost, 0, 48000, 1.0, kTicksPerSecond);
    a.update(kHost, NAN, 48000, 1.0, kTicksPerSecond);
    EXPECT_FALSE(a.valid());
    a.update(kHost, kSample, 48000, 1.0, kTicksPerSecond);
    a.update(kHost + 5'000'000, kSample - 1, 48000, 1.0, kTicksPerSecond);  // before the anchor
    EXPECT_EQ(a.hostTime(), kHost);
    EXPECT_EQ(a.correctionPpm(), 0.0);
}

TEST(IdealAnchor, CarriesTheFractionOfATick) {
    StrictIdealAnchor a;
    const double unitTicksPerSecond = 1e9;  // 20833.33 ticks per frame at 48 kHz
    a.update(kHost, kSample, 48000, 1.0, unitTicksPerSecond);
    double exact = static_cast<double>(kHost);
    for (int i = 1; i <= 300; ++i) {
        exact += 1e9 / 48000;
        a.update(static_cast<std::uint64_t>(std::llround(exact)), kSample + i, 48000, 1.0, unitTicksPerSecond);
        ASSERT_LE(std::fabs(static_cast<double>(a.hostTime()) - exact), 0.5 + 1e-6) << i;
    }
}

}  // namespace
