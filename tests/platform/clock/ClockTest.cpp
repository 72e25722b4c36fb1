/*
 * Checks the conversions between ticks and nanoseconds, the clock that a test moves by hand, and
 * the temporary replacement of the process-wide clock. Each conversion row runs in both
 * directions, so one table covers both functions. The hand-moved clock is read before and after
 * each change, and the process-wide one is compared by address.
 */
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

namespace {

using platform::ManualClock;
using platform::Timebase;

struct ConversionCase {
    Timebase tb;
    std::uint64_t ticks;
    std::uint64_t nanos;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.tb.numer << "/" << c.tb.denom << " " << c.ticks << " ticks";
}

class TimebaseConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(TimebaseConversion, TicksAndNanosRoundTrip) {
    // For 125/3, 24'000'000 ticks * 125 / 3 is 1'000'000'000 ns, and * 3 / 125 leads back; both
    // divisions are exact, so rounding plays no part.
    const auto& c = GetParam();
    EXPECT_EQ(platform::ticksToNanos(c.ticks, c.tb), c.nanos);
    EXPECT_EQ(platform::nanosToTicks(c.nanos, c.tb), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimebaseConversion,
                         ::testing::Values(ConversionCase{{1, 1}, 48'000, 48'000},
                                           ConversionCase{{125, 3}, 24'000'000, 1'000'000'000},
                                           // A day of ticks: the product overflows 64 bits without a wide intermediate.
                                           ConversionCase{{125, 3}, 2'073'600'000'000'000ull, 86'400'000'000'000'000ull}));

TEST(TimebaseConversion, ZeroTimebaseGivesZeroInsteadOfDividingByZero) {
    // The divisor is the denominator in this direction and the numerator in the other, hence the
    // swapped zero.
    EXPECT_EQ(platform::ticksToNanos(100, {1, 0}), 0u);
    EXPECT_EQ(platform::nanosToTicks(100, {0, 1}), 0u);
}

TEST(ManualClock, TicksSteadyAndWallMoveTogether) {
    ManualClock clock({125, 3}, 1'000'000'000, 5'000);
    // Only the difference is compared later, so the starting tick value stays open.
    const auto ticks0 = clock.hostTicks();
    clock.advanceNanos(250'000'000);
    EXPECT_EQ(clock.steadyNanos(), 1'250'000'000);
    EXPECT_EQ(clock.hostTicks() - ticks0, 6'000'000u);  // 250 ms at 3/125 ticks per ns
    EXPECT_EQ(clock.wallMillis(), 5'250);
    clock.shiftWallMillis(-10'000);  // the user sets the time of day back: steady time is unmoved
    // 5'250 - 10'000: wall time is signed and may fall below zero.
    EXPECT_EQ(clock.wallMillis(), -4'750);
    EXPECT_EQ(clock.steadyNanos(), 1'250'000'000);
}

TEST(ProcessClock, ScopedClockInstallsAndRestores) {
    const platform::Clock* real = &platform::clock();
    ManualClock manual;
    {
        platform::ScopedClock scope(manual);
        EXPECT_EQ(&platform::clock(), &manual);
        EXPECT_EQ(platform::clock().timebase().numer, 125u);
    }
    EXPECT_EQ(&platform::clock(), real);
    const auto a = platform::clock().steadyNanos();
    const auto b = platform::clock().steadyNanos();
    // Two reads may fall on the same instant, so equal is allowed.
    EXPECT_LE(a, b);
}

}  // namespace
