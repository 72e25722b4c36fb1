// The servo against a synthetic real device whose clock runs off nominal: the ratio must settle
// on the true ratio and the servo must lock and stay locked. Lock times and residual rate errors
// are printed, not asserted: they are what the loop gains give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/servo/OpenLoopSim.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::SyncController;
using servotest::OpenLoopConfig;
using servotest::OpenLoopSim;

constexpr double kRunSeconds = 180;
constexpr double kTailSeconds = 20;  // residual error is measured over the last 20 s
constexpr double kRealStartSeconds = 1.0;

struct Figures {
    double firstLockSeconds = -1;  // since the first reference
    double lockSeconds = -1;       // since the first reference, of the lock that held to the end
    double meanPpm = 0;
    double peakToPeakPpm = 0;
    std::uint64_t snaps = 0;
    bool lockedAtEnd = false;
};

// Runs the simulation; `afterStep` may change the scenario as time passes.
template <class AfterStep>
Figures run(OpenLoopSim& sim, AfterStep afterStep, double runSeconds = kRunSeconds) {
    Figures f;
    std::vector<double> tail;
    double lockedSince = -1;
    while (sim.now() < runSeconds) {
        if (!sim.step()) continue;
        afterStep(sim);
        const double published = rt::load(sim.stats().virtualRateScalar);
        EXPECT_TRUE(std::isfinite(published));
        const bool locked = sim.servo().locked();
        if (locked && lockedSince < 0) lockedSince = sim.now();
        if (locked && f.firstLockSeconds < 0) f.firstLockSeconds = sim.now() - kRealStartSeconds;
        if (!locked) lockedSince = -1;
        if (sim.now() > runSeconds - kTailSeconds) tail.push_back((published / sim.trueRatio() - 1) * 1e6);
    }
    f.lockedAtEnd = lockedSince >= 0;
    f.lockSeconds = lockedSince >= 0 ? lockedSince - kRealStartSeconds : -1;
    for (double v : tail) f.meanPpm += v;
    f.meanPpm /= static_cast<double>(tail.size());
    const auto [lo, hi] = std::minmax_element(tail.begin(), tail.end());
    f.peakToPeakPpm = *hi - *lo;
    f.snaps = rt::load(sim.stats().syncSnapCount);
    return f;
}

struct DriftCase {
    const char* what;
    double ppm;
    double jitterMicros;
    bool warmStart;  // learning on with the true ratio as learned ratio
    double maxPeakToPeakPpm;
    std::uint32_t zeroStampPeriodFrames = 0;  // 0: a stamp every cycle
};
TESTSUPPORT_PRINTS_AS_WHAT(DriftCase)

class OpenLoop : public ::testing::TestWithParam<DriftCase> {};

TEST_P(OpenLoop, SettlesOnTheTrueRatioAndLocks) {
    const auto& c = GetParam();
    OpenLoopSim sim(OpenLoopConfig{
        .ppm = c.ppm, .jitterMicros = c.jitterMicros, .seed = 11, .zeroStampPeriodFrames = c.zeroStampPeriodFrames});
    if (c.warmStart) {
        rt::store(sim.stats().pllLearningEnabledRequest, 1u);
        rt::store(sim.stats().learnedBaseRateScalar, sim.trueRatio());
    }
    const Figures f = run(sim, [](OpenLoopSim&) {});
    std::printf("open loop  %-40s first lock %6.2f s, held from %6.2f s  residual mean %+8.4f ppm  p-p %7.4f ppm\n",
                c.what, f.firstLockSeconds, f.lockSeconds, f.meanPpm, f.peakToPeakPpm);
    EXPECT_TRUE(f.lockedAtEnd) << c.what;
    EXPECT_EQ(f.snaps, 0u) << c.what;
    EXPECT_LT(std::fabs(f.meanPpm), 0.2) << c.what;
    EXPECT_LT(f.peakToPeakPpm, c.maxPeakToPeakPpm) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenLoop,
    ::testing::Values(DriftCase{"nominal, cold", 0, 0, false, 0.5}, DriftCase{"plus 50 ppm, cold", 50, 0, false, 0.5},
                      // Stamps a second apart, as the virtual device gives them: between two, the
                      // phase must be measured along the ratio the host times were made with.
                      DriftCase{"plus 50 ppm, cold, stamps a second apart", 50, 0, false, 0.5, 48000},
                      DriftCase{"minus 50 ppm, cold, stamps a second apart", -50, 0, false, 0.5, 48000},
                      DriftCase{"plus 200 ppm, cold, stamps a second apart", 200, 0, false, 0.5, 48000},
                      DriftCase{"minus 200 ppm, cold, stamps a second apart", -200, 0, false, 0.5, 48000},
                      DriftCase{"minus 50 ppm, cold", -50, 0, false, 0.5},
                      DriftCase{"plus 150 ppm, cold", 150, 0, false, 0.5},
                      DriftCase{"minus 150 ppm, cold", -150, 0, false, 0.5},
                      DriftCase{"plus 200 ppm, cold", 200, 0, false, 0.5},
                      DriftCase{"minus 200 ppm, cold", -200, 0, false, 0.5},
                      DriftCase{"plus 50 ppm, cold, 10 us jitter", 50, 10, false, 1.5},
                      DriftCase{"minus 200 ppm, cold, 10 us jitter", -200, 10, false, 1.5},
                      DriftCase{"plus 200 ppm, warm start", 200, 0, true, 0.5},
                      DriftCase{"minus 200 ppm, warm start", -200, 0, true, 0.5},
                      DriftCase{"plus 250 ppm, warm start", 250, 0, true, 0.5},
                      DriftCase{"plus 200 ppm, warm start, 10 us jitter", 200, 10, true, 1.5}),
    testsupport::caseName<DriftCase>);

TEST(OpenLoopDriftStep, RelocksAfterTheRealClockJumpsBy100Ppm) {
    OpenLoopSim sim(OpenLoopConfig{.ppm = 0});
    bool stepped = false;
    const Figures f = run(
        sim,
        [&](OpenLoopSim& s) {
            if (!stepped && s.now() >= 60) {
                s.setPpm(100);
                stepped = true;
            }
        },
        kRunSeconds + 60);
    std::printf("open loop  %-40s relocked %6.2f s after the step  residual mean %+8.4f ppm  p-p %7.4f ppm\n",
                "0 -> +100 ppm at 60 s", f.lockSeconds + kRealStartSeconds - 60, f.meanPpm, f.peakToPeakPpm);
    EXPECT_TRUE(f.lockedAtEnd);
    EXPECT_EQ(f.snaps, 0u);
    EXPECT_LT(std::fabs(f.meanPpm), 0.2);
}

// Beyond what the ratio limits (or the cold loop) can follow, the servo fails safe: the ratio
// stays finite and inside its limits and the host times keep moving forward.
class OpenLoopBeyondLimits : public ::testing::TestWithParam<double> {};

TEST_P(OpenLoopBeyondLimits, FailsSafe) {
    const double ppm = GetParam();
    OpenLoopSim sim(OpenLoopConfig{.ppm = ppm});
    std::uint64_t lastHost = 0;
    while (sim.now() < kRunSeconds) {
        if (!sim.step()) continue;
        const double ratio = rt::load(sim.stats().virtualRateScalar);
        ASSERT_TRUE(std::isfinite(ratio));
        ASSERT_GE(ratio, SyncController::kRatioMin);
        ASSERT_LE(ratio, SyncController::kRatioMax);
        ASSERT_GE(sim.servo().LastSmoothedHostTime(), lastHost);
        lastHost = sim.servo().LastSmoothedHostTime();
    }
    const auto snaps = rt::load(sim.stats().syncSnapCount);
    std::printf("open loop  %+5.0f ppm, cold: snaps %llu, saturation events %llu, locked at end %d\n", ppm,
                static_cast<unsigned long long>(snaps),
                static_cast<unsigned long long>(rt::load(sim.stats().controlSaturationEvents)), sim.servo().locked());
    if (std::fabs(ppm) > 300) {
        EXPECT_GT(snaps, 0u);
        EXPECT_FALSE(sim.servo().locked());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenLoopBeyondLimits, ::testing::Values(250.0, 300.0, -300.0, 400.0, -400.0));

TEST(OpenLoopDeterminism, TheSameSeedGivesTheSameTrace) {
    auto trace = [](std::uint32_t seed) {
        OpenLoopSim sim(OpenLoopConfig{.ppm = 120, .jitterMicros = 50, .seed = seed});
        std::vector<double> ratios;
        while (sim.now() < 20)
            if (sim.step()) ratios.push_back(rt::load(sim.stats().virtualRateScalar));
        return ratios;
    };
    const auto a = trace(5);
    EXPECT_EQ(a, trace(5));
    EXPECT_NE(a, trace(6));
}

}  // namespace
