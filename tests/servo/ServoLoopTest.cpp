// The servo in closed loop against a real device whose clock runs off nominal (see ServoLoopSim.h):
// the case table of drift x jitter x instant-sync mode x warm start x device buffer, a drift step,
// drifts beyond the ratio limits, reproducibility and an hour of host times.
//
// Per case the figures are printed (they are what the loop gains give); the assertions are what
// must hold once locked: no underflow, no drop, no reset, the ratio on the true one. The loop's
// gains act per reference, and the render hands over a reference every fourth callback, so whether
// and how soon the loop locks from cold depends on the buffer and the drift, and not monotonically
// on the drift: the measured cold lock times are the `coldLockSeconds` table; where it has none a
// cold start must fail safe, and a warm start must lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/servo/ServoLoopSim.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::SyncController;
using servotest::ServoLoopConfig;
using servotest::ServoLoopSim;

constexpr double kRunSeconds = 180;
constexpr double kTailSeconds = 20;  // the residual is measured over the last 20 s
constexpr double kRealStartSeconds = 1.0;

struct Figures {
    double lockSeconds = -1;  // since the first reference, of the lock that held to the end
    double meanPpm = 0;
    double peakToPeakPpm = 0;
    long long fillMin = 0, fillMax = 0;  // at the reads after that lock
    std::uint64_t underflowsAfterLock = 0;
    std::uint64_t dropsAfterLock = 0;
    std::uint64_t snapsAfterLock = 0;
    std::uint64_t snaps = 0;
    std::uint64_t underflows = 0;
    bool lockedAtEnd() const { return lockSeconds >= 0; }
};

// Runs to `runSeconds`; `afterQuery` may change the scenario as time passes.
template <class AfterQuery>
Figures run(ServoLoopSim& sim, AfterQuery afterQuery, double runSeconds = kRunSeconds) {
    Figures f;
    std::vector<double> tail;
    double lockedSince = -1;
    std::uint64_t underflowsAtLock = 0, dropsAtLock = 0, snapsAtLock = 0;
    while (sim.now() < runSeconds) {
        if (!sim.step()) {
            if (lockedSince >= 0) {
                f.fillMin = std::min(f.fillMin, sim.fifoFill());
                f.fillMax = std::max(f.fillMax, sim.fifoFill());
            }
            continue;
        }
        afterQuery(sim);
        const double published = rt::load(sim.stats().virtualRateScalar);
        EXPECT_TRUE(std::isfinite(published));
        if (!sim.servo().locked()) {
            lockedSince = -1;
        } else if (lockedSince < 0) {
            lockedSince = sim.now();
            underflowsAtLock = sim.underflows();
            dropsAtLock = sim.droppedFrames();
            snapsAtLock = rt::load(sim.stats().syncSnapCount);
            f.fillMin = f.fillMax = sim.fifoFill();
        }
        if (sim.now() > runSeconds - kTailSeconds) tail.push_back((published / sim.trueRatio() - 1) * 1e6);
    }
    f.snaps = rt::load(sim.stats().syncSnapCount);
    f.underflows = sim.underflows();
    if (lockedSince >= 0) {
        f.lockSeconds = lockedSince - kRealStartSeconds;
        f.underflowsAfterLock = sim.underflows() - underflowsAtLock;
        f.dropsAfterLock = sim.droppedFrames() - dropsAtLock;
        f.snapsAfterLock = f.snaps - snapsAtLock;
    }
    for (double v : tail) f.meanPpm += v;
    f.meanPpm /= static_cast<double>(tail.size());
    const auto [lo, hi] = std::minmax_element(tail.begin(), tail.end());
    f.peakToPeakPpm = *hi - *lo;
    return f;
}

Figures run(ServoLoopSim& sim) {
    return run(sim, [](ServoLoopSim&) {});
}

// Learning on with the true ratio learned, as after an earlier run on the same device.
void warmStart(ServoLoopSim& sim) {
    rt::store(sim.stats().pllLearningEnabledRequest, 1u);
    rt::store(sim.stats().learnedBaseRateScalar, sim.trueRatio());
}

void print(const char* what, const Figures& f) {
    std::printf("servo loop %-34s lock %7.2f s  residual %+8.4f ppm  p-p %7.4f ppm  fill %5lld..%-5lld  "
                "underflows %llu (in all %llu)  drops %llu  snaps %llu (after lock %llu)\n",
                what, f.lockSeconds, f.meanPpm, f.peakToPeakPpm, f.fillMin, f.fillMax,
                static_cast<unsigned long long>(f.underflowsAfterLock), static_cast<unsigned long long>(f.underflows),
                static_cast<unsigned long long>(f.dropsAfterLock),
                static_cast<unsigned long long>(f.snaps), static_cast<unsigned long long>(f.snapsAfterLock));
}

// What must hold once the servo locked for good: no underflow, no drop, no reset, and the ratio
// on the true one (the bounds are what these runs measured, with margin; a lock late in the run is
// still settling in the window the residual is taken over).
void expectFedAfterLock(const Figures& f) {
    EXPECT_EQ(f.underflowsAfterLock, 0u);
    EXPECT_EQ(f.dropsAfterLock, 0u);
    EXPECT_EQ(f.snapsAfterLock, 0u);
}

void expectLockedAndFed(const Figures& f, double maxMeanPpm, double maxPeakToPeakPpm) {
    ASSERT_TRUE(f.lockedAtEnd()) << "not locked at the end";
    expectFedAfterLock(f);
    EXPECT_LT(std::fabs(f.meanPpm), maxMeanPpm);
    EXPECT_LT(f.peakToPeakPpm, maxPeakToPeakPpm);
}

// ---- The case table ------------------------------------------------------------------------

// The cold lock (learning off) as measured, by device buffer and instant-sync mode: the later of
// the runs with 0 and 10 us of jitter, in seconds from the first reference, 0 where neither
// locked within the run. The coarse correction stops while the error is 48 frames or more, and
// the gains act per reference: the larger the buffer, the fewer references a second and the
// sooner a drift carries the error past 48 frames before the ratio has caught up; from there the
// error only grows until the runaway reset starts over. Without alignment (mode 0) or with a
// limited snap (mode 2) the phase starts off target, and which side of the drift that helps
// differs with the buffer (128 frames, mode 0: -150 ppm locks, +150 does not; 512: the reverse).
constexpr double kDrifts[] = {0, 50, -50, 150, -150, 250, 300, -300};
constexpr std::size_t kColdLockingDrifts = 5;  // the first five; none beyond 150 ppm locks from cold
struct BufferAxis {
    std::uint32_t frames;
    double coldLockSeconds[3][kColdLockingDrifts];  // by instant-sync mode, then drift
};
// 256 frames is what the outputs run at under the 512-frame virtual device.
constexpr BufferAxis kBuffers[] = {
    {128, {{41.8, 44.8, 39.4, 0, 50.5}, {0.8, 17.5, 17.7, 47.4, 47.4}, {54.7, 44.8, 38.8, 129.8, 39.6}}},
    {256, {{58.4, 55.1, 62.4, 94.2, 74.6}, {1.0, 25.8, 26.0, 68.2, 68.5}, {57.4, 74.8, 65.6, 0, 159.1}}},
    {512, {{110.7, 110.7, 102.3, 131.1, 0}, {1.4, 38.1, 38.3, 0, 0}, {100.3, 133.1, 88.0, 0, 0}}},
};
constexpr double kLockSlackSeconds = 10;  // how much later than measured a cold lock may come
// A lock later than this leaves the residual window still settling.
constexpr double kSettledBySeconds = kRunSeconds - kTailSeconds - 20;

double coldLockSeconds(const BufferAxis& buffer, std::uint32_t mode, double ppm) {
    for (std::size_t i = 0; i < kColdLockingDrifts; ++i)
        if (kDrifts[i] == ppm) return buffer.coldLockSeconds[mode][i];
    return 0;
}
constexpr double kJitters[] = {0, 10, 50};
constexpr std::uint32_t kSyncModes[] = {0, 1, 2};
// At +-300 ppm the true ratio is the ratio's limit, so a phase error the other way cannot be
// taken back; and with 50 us of noise on the time stamps the filtered error rarely stays below
// the lock threshold for the hold time. Those cases must fail safe, not lock.
constexpr double kMustLockBelowPpm = 300;
constexpr double kMustLockUpToJitterMicros = 10;

double maxMeanPpm(double jitterMicros) { return jitterMicros <= 10 ? 1.0 : 1.5; }
double maxPeakToPeakPpm(double jitterMicros) { return jitterMicros <= 10 ? 3 : 6; }

struct DriftCase {
    std::string what;
    double ppm;
};
TESTSUPPORT_PRINTS_AS_WHAT(DriftCase)

std::vector<DriftCase> driftCases() {
    std::vector<DriftCase> cases;
    for (double ppm : kDrifts) {
        char name[32];
        std::snprintf(name, sizeof name, "%s %.0f ppm", ppm < 0 ? "minus" : "plus", std::fabs(ppm));
        cases.push_back({name, ppm});
    }
    return cases;
}

class ServoLoopTable : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ServoLoopTable, LocksAndKeepsTheFifoFed) {
    const double ppm = GetParam().ppm;
    for (const BufferAxis& buffer : kBuffers)
        for (double jitter : kJitters)
            for (std::uint32_t mode : kSyncModes)
                for (bool warm : {false, true}) {
                    char what[96];
                    std::snprintf(what, sizeof what, "%+4.0f ppm buf %3u jit %2.0f us sync %u %s", ppm, buffer.frames,
                                  jitter, mode, warm ? "warm" : "cold");
                    SCOPED_TRACE(what);
                    ServoLoopSim sim(ServoLoopConfig{.ppm = ppm,
                                                     .realBufferFrames = buffer.frames,
                                                     .wakeJitterMicros = jitter,
                                                     .stampJitterMicros = jitter,
                                                     .seed = 11});
                    rt::store(sim.stats().instantSyncRequest, mode);
                    if (warm) warmStart(sim);
                    const Figures f = run(sim);
                    print(what, f);
                    const double coldLock = coldLockSeconds(buffer, mode, ppm);
                    const bool mustLock = std::fabs(ppm) < kMustLockBelowPpm && jitter <= kMustLockUpToJitterMicros &&
                                          (warm || coldLock > 0);
                    if (!mustLock) {
                        if (f.lockedAtEnd()) expectFedAfterLock(f);
                        continue;
                    }
                    if (!warm) {
                        EXPECT_LE(f.lockSeconds, coldLock + kLockSlackSeconds) << "locks later than measured";
                    }
                    if (warm || coldLock <= kSettledBySeconds) {
                        expectLockedAndFed(f, maxMeanPpm(jitter), maxPeakToPeakPpm(jitter));
                    } else {
                        ASSERT_TRUE(f.lockedAtEnd()) << "not locked at the end";
                        expectFedAfterLock(f);
                    }
                }
}

INSTANTIATE_TEST_SUITE_P(Drifts, ServoLoopTable, ::testing::ValuesIn(driftCases()), testsupport::caseName<DriftCase>);

// ---- Beyond the table ----------------------------------------------------------------------

TEST(ServoLoopDriftStep, RelocksAfterTheRealClockJumpsBy100Ppm) {
    for (std::uint32_t buffer : {128u, 512u}) {
        SCOPED_TRACE(buffer);
        ServoLoopSim sim(ServoLoopConfig{.ppm = 0, .realBufferFrames = buffer});
        bool stepped = false;
        const Figures f = run(
            sim,
            [&](ServoLoopSim& s) {
                if (!stepped && s.now() >= 60) {
                    s.setPpm(100);
                    stepped = true;
                }
            },
            kRunSeconds + 60);
        print(buffer == 128 ? "0 -> +100 ppm at 60 s, buf 128" : "0 -> +100 ppm at 60 s, buf 512", f);
        EXPECT_GT(f.lockSeconds + kRealStartSeconds, 60) << "the step must unlock";
        expectLockedAndFed(f, 0.5, 3);
        EXPECT_EQ(f.underflows, 0u);
    }
}

// Beyond what the ratio limits can follow the servo fails safe: the ratio stays finite and inside
// its limits, a later stamp never gets an earlier host time (an alignment may move the latest
// stamp's host time back, by less than a period), and the runaway resets are counted. A learned
// ratio beyond the limits (a warm start at 400 ppm) pins the ratio at its limit, where the
// saturation count resets it.
class ServoLoopBeyondLimits : public ::testing::TestWithParam<double> {};

TEST_P(ServoLoopBeyondLimits, FailsSafe) {
    const double ppm = GetParam();
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        ServoLoopSim sim(ServoLoopConfig{.ppm = ppm});
        if (warm) warmStart(sim);
        double lastSample = -1;
        std::uint64_t lastHost = 0;
        bool everLocked = false;
        std::uint32_t saturatedUpdates = 0;  // the most in a row the runaway rule counted
        std::uint64_t saturationEvents = 0;  // the most the diagnostics counted (a reset clears them)
        while (sim.now() < kRunSeconds) {
            if (!sim.step()) continue;
            saturatedUpdates = std::max(saturatedUpdates, sim.servo().saturationCount());
            saturationEvents = std::max(saturationEvents, rt::load(sim.stats().controlSaturationEvents));
            const double ratio = rt::load(sim.stats().virtualRateScalar);
            ASSERT_TRUE(std::isfinite(ratio));
            ASSERT_GE(ratio, SyncController::kRatioMin);
            ASSERT_LE(ratio, SyncController::kRatioMax);
            if (sim.stampSampleTime() > lastSample) {
                ASSERT_GT(sim.stampHostTime(), lastHost);
                lastSample = sim.stampSampleTime();
            }
            lastHost = sim.stampHostTime();
            everLocked = everLocked || sim.servo().locked();
        }
        const auto snaps = rt::load(sim.stats().syncSnapCount);
        std::printf("servo loop %+5.0f ppm %s: snaps %llu, saturated updates in a row at most %u, saturation "
                    "events at most %llu, ever locked %d\n",
                    ppm, warm ? "warm" : "cold", static_cast<unsigned long long>(snaps), saturatedUpdates,
                    static_cast<unsigned long long>(saturationEvents), everLocked);
        EXPECT_GT(snaps, 0u);
        EXPECT_FALSE(sim.servo().locked());
        if (warm) {
            EXPECT_GT(saturatedUpdates, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drifts, ServoLoopBeyondLimits, ::testing::Values(400.0, -400.0));

TEST(ServoLoopDeterminism, TheSameSeedGivesTheSameTrace) {
    auto trace = [](std::uint32_t seed) {
        ServoLoopSim sim(ServoLoopConfig{.ppm = 120, .wakeJitterMicros = 50, .stampJitterMicros = 10, .seed = seed});
        std::vector<double> ratios;
        while (sim.now() < 20)
            if (sim.step()) ratios.push_back(rt::load(sim.stats().virtualRateScalar));
        return ratios;
    };
    const auto a = trace(5);
    EXPECT_EQ(a, trace(5));
    EXPECT_NE(a, trace(6));
}

// The host times the servo reports for the kit's stamps wander from the kit's own by the drift
// (the ratio integrates); over an hour they must stay within one zero-time-stamp period.
TEST(ServoLoopHour, ReportedHostTimesStayWithinAPeriodOfRealTime) {
    for (double ppm : {0.0, 250.0, -250.0}) {
        SCOPED_TRACE(ppm);
        ServoLoopSim sim(ServoLoopConfig{.ppm = ppm, .wakeJitterMicros = 10});
        warmStart(sim);
        double worst = 0;
        while (sim.now() < 3600)
            if (sim.step()) worst = std::max(worst, std::fabs(sim.reportedHostOffsetSeconds()));
        std::printf("servo loop %+5.0f ppm: reported host time at most %.3f s from the kit's over an hour\n", ppm,
                    worst);
        EXPECT_LT(worst, 1.0);
        EXPECT_TRUE(sim.servo().locked());
    }
}

}  // namespace
