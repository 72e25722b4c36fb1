// Render measurements: load figures, window statistics and percentile ranks, the publish
// divider, the producer wait's bounds, and the arrival window's convergence.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/LoadAccounting.h"
#include "driver/router/render/RenderPass.h"
#include "driver/router/render/RenderState.h"
#include "driver/router/render/WindowStats.h"
#include "platform/clock/Clock.h"

namespace {

using namespace driver::router;

// Feeds hand-computed numbers to the measurement helpers and compares the results, mostly without
// a running renderer. Load samples go into a peak and a smoothed average, windows of values become
// means and percentiles, and the arrival window turns a run of steady checks into a converged
// average. The producer wait is the one part that depends on time; it runs against a clock that
// moves only when read, so the number of reads shows which bound ended it.
TEST(LoadAccounting, TicksBecomeAFractionOfTheBufferPeriod) {
    LoadPair pair;
    recordLoadTicks(pair, 5'333'333, 512, 48000.0, {1, 1});
    // 512 frames at 48 kHz last 10,666,667 ns, so 5,333,333 ns is half the period. The average
    // starts at 0 and takes 5 % of each sample: 0.05 * 0.5 = 0.025.
    EXPECT_NEAR(pair.peak.load(), 0.5f, 1e-6f);
    EXPECT_NEAR(pair.avg.load(), 0.025f, 1e-7f);
    LoadPair ticks125;
    recordLoadTicks(ticks125, 128'000, 512, 48000.0, {125, 3});  // 5,333,333 ns in 125/3 ticks
    EXPECT_NEAR(ticks125.peak.load(), 0.5f, 1e-6f);
}

// A period can't be formed without frames, a usable rate or a timebase, and a rate of 1.0 counts
// as none. Such a call must leave both figures at 0, as a single bogus ratio would stay in the
// peak for good.
TEST(LoadAccounting, UnknownPeriodsAndBadSamplesAreIgnored) {
    struct Case {
        const char* what;
        std::uint32_t frames;
        double rate;
        platform::Timebase tb;
    } ignored[] = {{"no frames", 0, 48000, {1, 1}}, {"no rate", 512, 1.0, {1, 1}}, {"no timebase", 512, 48000, {0, 1}}};
    for (const auto& c : ignored) {
        LoadPair pair;
        recordLoadTicks(pair, 1000, c.frames, c.rate, c.tb);
        EXPECT_EQ(pair.peak.load(), 0.0f) << c.what;
        EXPECT_EQ(pair.avg.load(), 0.0f) << c.what;
    }
    LoadPair pair;
    recordLoadSample(pair, 0.4f);
    // The bad values must not reach the average either: a NaN or an infinity mixed in once would
    // remain in every later average.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -0.1f, std::numeric_limits<float>::infinity()})
        recordLoadSample(pair, bad);
    EXPECT_FLOAT_EQ(pair.peak.load(), 0.4f);
    EXPECT_FLOAT_EQ(pair.avg.load(), 0.02f);
    recordLoadSample(pair, 0.1f);
    EXPECT_FLOAT_EQ(pair.peak.load(), 0.4f) << "the peak never falls";
    // 0.02 * 0.95 + 0.1 * 0.05 = 0.024; the zero sample that follows lowers it to 0.0228.
    EXPECT_FLOAT_EQ(pair.avg.load(), 0.02f * 0.95f + 0.005f);
    recordLoadSample(pair, 0.0f);
    EXPECT_LT(pair.avg.load(), 0.024f) << "zero is a sample";
}

// Ceil rounds n * p / 100 up and subtracts one to get a zero-based index: 16 * 0.95 = 15.2 gives
// 16, then 15. Trunc lands one lower for the same window, at 14. A single value gives index 0
// under both, so the index stays inside the window.
TEST(WindowStats, PercentileRanks) {
    struct Case {
        std::uint32_t n;
        PercentileRank rank;
        std::uint32_t p95, p99;
    } cases[] = {
        {16, PercentileRank::Ceil, 15, 15},     {20, PercentileRank::Ceil, 18, 19},
        {2048, PercentileRank::Ceil, 1945, 2027}, {1, PercentileRank::Ceil, 0, 0},
        {16, PercentileRank::Trunc, 14, 14},    {20, PercentileRank::Trunc, 18, 18},
        {2048, PercentileRank::Trunc, 1944, 2026}, {1, PercentileRank::Trunc, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentileIndex(c.n, 95, c.rank), c.p95) << c.n;
        EXPECT_EQ(percentileIndex(c.n, 99, c.rank), c.p99) << c.n;
    }
}

TEST(WindowStats, MeanExtremesAndPercentilesOfUnsortedValues) {
    // The numbers 1 to 20 shuffled, so the mean is 210 / 20 = 10.5 and a sorted index i holds i +
    // 1.
    std::vector<double> values{7, 20, 3, 15, 1, 12, 18, 5, 9, 14, 2, 19, 11, 6, 16, 8, 13, 4, 17, 10};
    // Has to hold as many values as the largest window passed in; the later, smaller windows reuse
    // it.
    std::vector<double> scratch(values.size());
    const WindowResult all = computeWindowStats(values.data(), 20, true, scratch.data());
    EXPECT_EQ(all.n, 20u);
    EXPECT_DOUBLE_EQ(all.mean, 10.5);
    EXPECT_EQ(all.min, 1.0);
    EXPECT_EQ(all.max, 20.0);
    EXPECT_EQ(all.p95, 19.0) << "sorted[18]";
    EXPECT_EQ(all.p99, 20.0) << "sorted[19]";
    EXPECT_EQ(values[0], 7.0) << "the window itself is left as it was";

    const std::vector<double> mixed{0.0, -3.0, 4.0, 2.0};
    // With the flag false, zero and negative values are left out before anything is computed: 4
    // and 2 remain, so n is 2 and the mean 3.
    const WindowResult positive = computeWindowStats(mixed.data(), 4, false, scratch.data());
    EXPECT_EQ(positive.n, 2u);
    EXPECT_DOUBLE_EQ(positive.mean, 3.0);
    EXPECT_EQ(positive.min, 2.0);
    const std::vector<double> none{0.0, -1.0};
    const WindowResult empty = computeWindowStats(none.data(), 2, false, scratch.data());
    EXPECT_EQ(empty.n, 0u);
    EXPECT_EQ(empty.max, 0.0);
}

TEST(PublishDivider, AboutOncePerSecondAtMostEvery32Callbacks) {
    EXPECT_EQ(publishDivider(48000.0, 512), 94u);
    EXPECT_EQ(publishDivider(48000.0, 2048), 32u);
    EXPECT_EQ(publishDivider(48000.0, 16), 3000u);
    EXPECT_EQ(publishDivider(192000.0, 16), 4096u);
    EXPECT_EQ(publishDivider(0.0, 512), 32u);
    EXPECT_EQ(publishDivider(48000.0, 0), 32u);
}

// A clock that counts its host-time reads and moves by a fixed step at each.
class CountingClock final : public platform::Clock {
public:
    explicit CountingClock(std::uint64_t step) : step_(step) {}
    std::uint64_t hostTicks() const override {
        ++reads;
        // Advances before returning, so the first read gives 1000 + step. A step of 0 freezes the
        // clock.
        return now_ += step_;
    }
    platform::Timebase timebase() const override { return {1, 1}; }
    std::int64_t steadyNanos() const override { return 0; }
    std::int64_t wallMillis() const override { return 0; }
    mutable int reads = 0;

private:
    std::uint64_t step_;
    mutable std::uint64_t now_ = 1000;
};

TEST(WaitForProducer, EndsWithoutWaitingOrWithinItsBounds) {
    RouterFifo fifo;
    fifo.writePos = 100;
    struct Case {
        const char* what;
        std::uint64_t target;
        std::uint32_t budget;
        double ticksPerFrame;
        std::uint64_t clockStep;
        // Compared for equality, so this is the exact number of reads. Zero shows that the wait
        // returned before looking at the clock.
        int maxReads;
    } cases[] = {
        {"no budget", 200, 0, 20833.0, 0, 0},
        {"no timebase", 200, 10, 0.0, 0, 0},
        {"already there", 100, 10, 20833.0, 0, 0},
        {"frozen clock: 256 polls", 200, 10, 20833.0, 0, 1 + 256 / 8},
        {"time runs out at the first look", 200, 10, 20833.0, 20833 * 64, 2},
    };
    for (const auto& c : cases) {
        CountingClock clock(c.clockStep);
        platform::ScopedClock scope(clock);
        // Nothing writes to the fifo here, so each way out returns the unchanged write position
        // 100. In the last row the budget is 10 * 20833 ticks and one clock step is 64 * 20833, so
        // the second read is already past the deadline.
        EXPECT_EQ(waitForProducer(fifo, c.target, c.budget, 8, c.ticksPerFrame), 100u) << c.what;
        EXPECT_EQ(clock.reads, c.maxReads) << c.what;
    }
}

TEST(ArrivalWindow, ConvergesAfterEightSteadyChecks) {
    ArrivalWindow a;
    for (int i = 0; i < 15; ++i) a.add(100 + i % 4);
    EXPECT_EQ(a.streak, 0u) << "no check before 16 values";
    // The first of these is the 16th value and triggers the first check, so seven values make
    // seven checks. The spread stays within 100 to 103.
    for (int i = 0; i < 7; ++i) a.add(101);
    EXPECT_EQ(a.streak, 7u);
    EXPECT_FALSE(a.converged.load());
    a.add(101);
    EXPECT_TRUE(a.converged.load());
    EXPECT_NEAR(a.convergedAverage.load(), 101.0, 1.0);
}

TEST(ArrivalWindow, AWideSpreadRestartsTheStreakAtZeroAJumpingAverageAtOne) {
    ArrivalWindow a;
    for (int i = 0; i < 20; ++i) a.add(100);
    // Values 16 to 20 were checked, which makes five.
    ASSERT_EQ(a.streak, 5u);
    a.add(120);  // spread 20
    EXPECT_EQ(a.streak, 0u);
    ArrivalWindow b;
    for (int i = 0; i < 16; ++i) b.add(0);
    ASSERT_EQ(b.streak, 1u);
    // The whole ring moves by 8 frames at once: narrow, but the average jumped.
    for (int i = 0; i < 16; ++i) b.ring[i] = 9;
    // Overwrites a slot with the value it already has, so the spread is 0 while the average goes
    // from 0 to 9. The check itself passes as the first of a new streak, hence one and not zero.
    b.add(9);
    EXPECT_EQ(b.streak, 1u);
    EXPECT_FALSE(b.converged.load());
}

}  // namespace
