// Host time comes from the platform clock with its timebase; the timebase can be made to fail.

#include "platform/coreaudio/HostTime.h"

#include <gtest/gtest.h>

#include "platform/clock/Clock.h"

namespace {

// At 125/3 ns per tick, advancing the clock by 1,000,000,000 ns adds 1,000,000,000 * 3 / 125 =
// 24,000,000 ticks, a whole number, so both conversions can be compared exactly.
TEST(HostTime, FollowsTheInstalledClockAndItsTimebase) {
    platform::ManualClock clock;  // 125/3: a tick is 41.67 ns
    platform::ScopedClock scoped(clock);
    const std::uint64_t t0 = mach_absolute_time();
    clock.advanceNanos(1'000'000'000);
    EXPECT_EQ(mach_absolute_time() - t0, 24'000'000u);
    EXPECT_EQ(AudioGetCurrentHostTime(), mach_absolute_time());
    mach_timebase_info_data_t tb{};
    ASSERT_EQ(mach_timebase_info(&tb), KERN_SUCCESS);
    EXPECT_EQ(tb.numer, 125u);
    EXPECT_EQ(tb.denom, 3u);
    EXPECT_EQ(AudioConvertHostTimeToNanos(24'000'000), 1'000'000'000u);
    EXPECT_EQ(AudioConvertNanosToHostTime(1'000'000'000), 24'000'000u);
}

TEST(HostTime, AnOverriddenTimebaseReachesCallersThenClears) {
    mach_timebase_info_data_t tb{};
    // The override stays in force across calls until it is replaced or cleared, so one setting
    // serves the query below.
    coreaudio::setTimebaseOverride(KERN_FAILURE, {});
    EXPECT_EQ(mach_timebase_info(&tb), KERN_FAILURE);
    // A zero numerator is handed out together with KERN_SUCCESS, so a caller that checks only the
    // return code still gets a timebase it cannot scale with.
    coreaudio::setTimebaseOverride(KERN_SUCCESS, {0, 1});
    ASSERT_EQ(mach_timebase_info(&tb), KERN_SUCCESS);
    EXPECT_EQ(tb.numer, 0u);
    coreaudio::clearTimebaseOverride();
    ASSERT_EQ(mach_timebase_info(&tb), KERN_SUCCESS);
    EXPECT_EQ(tb.numer, 1u);  // the real clock's 1/1
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);
}

}  // namespace
