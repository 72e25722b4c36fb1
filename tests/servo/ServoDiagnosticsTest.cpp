// Percentiles, maxima and saturation accounting of the servo's diagnostics.

#include "driver/servo/ServoDiagnostics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "protocol/FieldAccess.h"
#include "tests/servo/ServoBlock.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::ServoDiagnostics;

constexpr double kRate = 48000;
constexpr double kStep = 480;  // 10 ms per update

struct PercentileCase {
    const char* what;
    int count;  // errors 1, 2, ..., count
    double p95, p99, max;
};
TESTSUPPORT_PRINTS_AS_WHAT(PercentileCase)

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

// The order statistic at floor((n - 1) x p + 0.5), over the last 256 values.
TEST_P(Percentiles, AreOrderStatisticsOfTheRing) {
    const auto& c = GetParam();
    RTDirectStats stats{};
    ServoDiagnostics d;
    // Fed in a scrambled order. Percentiles are recomputed on the first update and every eighth
    // after it, so each count here is a multiple of 8 plus 1.
    for (int i = 0; i < c.count; ++i) {
        const int v = (i * 37) % c.count + 1;
        d.update(stats, i * kStep, kRate, v, v / 1000.0, false);
    }
    EXPECT_EQ(rt::load(stats.phaseErrorP95Samples), c.p95) << c.what;
    EXPECT_EQ(rt::load(stats.phaseErrorP99Samples), c.p99) << c.what;
    EXPECT_EQ(rt::load(stats.phaseErrorMaxSamples), c.max) << c.what;
    EXPECT_EQ(rt::load(stats.controlEffortP95), c.p95 / 1000.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Percentiles,
    ::testing::Values(PercentileCase{"one value", 1, 1, 1, 1},
                      // 97 values: index floor(96 x 0.95 + 0.5) = 91, floor(96 x 0.99 + 0.5) = 95.
                      PercentileCase{"97 values", 97, 92, 96, 97},
                      // 257 values: the ring keeps the last 256 (the first, 1, has left); index
                      // floor(255 x 0.95 + 0.5) = 242 holds 244. The maximum runs over all of them.
                      PercentileCase{"a full ring", 257, 244, 254, 257}),
    testsupport::caseName<PercentileCase>);

TEST(SaturationAccounting, CountsObservedAndSaturatedTime) {
    RTDirectStats stats{};
    ServoDiagnostics d;
    const bool saturated[] = {false, true, true, false, true, false, false};
    double t = 0;
    for (bool s : saturated) {
        d.update(stats, t, kRate, 1, 0.5, s);
        t += kStep;
    }
    // Six intervals of 10 ms observed; three of them ended saturated; two steps into saturation.
    EXPECT_NEAR(rt::load(stats.controlObservedMs), 60.0, 1e-9);
    EXPECT_NEAR(rt::load(stats.controlSaturationHoldMs), 30.0, 1e-9);
    EXPECT_NEAR(rt::load(stats.controlSaturationRatio), 0.5, 1e-12);
    EXPECT_EQ(rt::load(stats.controlSaturationEvents), 2u);
}

TEST(SaturationAccounting, AGapOfASecondOrMoreIsNotObserved) {
    RTDirectStats stats{};
    ServoDiagnostics d;
    d.update(stats, 0, kRate, 1, 0, false);
    d.update(stats, kRate, kRate, 1, 0, true);          // exactly one second later
    d.update(stats, kRate + kStep, kRate, 1, 0, true);  // 10 ms
    d.update(stats, kRate + kStep, kRate, 1, 0, true);  // no time passed
    EXPECT_NEAR(rt::load(stats.controlObservedMs), 10.0, 1e-9);
    EXPECT_EQ(rt::load(stats.controlSaturationEvents), 1u);
}

TEST(SaturationAccounting, NonFiniteInputsEnterAsZero) {
    RTDirectStats stats{};
    ServoDiagnostics d;
    d.update(stats, 0, kRate, NAN, NAN, false);
    d.update(stats, kStep, kRate, INFINITY, -INFINITY, false);
    EXPECT_EQ(rt::load(stats.phaseErrorMaxSamples), 0.0);
    EXPECT_EQ(rt::load(stats.controlEffortMax), 0.0);
    EXPECT_TRUE(std::isfinite(rt::load(stats.controlSaturationRatio)));
}

TEST(SaturationAccounting, ClearZeroesThePublishedFigures) {
    RTDirectStats stats{};
    ServoDiagnostics d;
    for (int i = 0; i < 20; ++i) d.update(stats, i * kStep, kRate, 5, 1, i % 2 == 0);
    d.clear(&stats);
    EXPECT_EQ(rt::load(stats.phaseErrorP95Samples), 0.0);
    EXPECT_EQ(rt::load(stats.phaseErrorMaxSamples), 0.0);
    EXPECT_EQ(rt::load(stats.controlEffortMax), 0.0);
    EXPECT_EQ(rt::load(stats.controlSaturationEvents), 0u);
    EXPECT_EQ(rt::load(stats.controlObservedMs), 0.0);
    d.update(stats, 100 * kStep, kRate, 1, 0, false);  // the first update after a clear observes nothing
    EXPECT_EQ(rt::load(stats.controlObservedMs), 0.0);
}

}  // namespace
