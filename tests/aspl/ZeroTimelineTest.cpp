// The kit's zero time stamps under a manual clock with a non-unit timebase: whole periods,
// host times that stay within one period of the clock however the queries are spaced, and a new
// seed whenever the timeline restarts.

#include "platform/aspl/ZeroTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "platform/aspl/Device.h"
#include "platform/clock/Clock.h"
#include "tests/support/CaseName.h"

namespace {

using platform::ManualClock;

struct TimelineCase {
    const char* what;
    double rate;
    std::uint32_t period;
};
TESTSUPPORT_PRINTS_AS_WHAT(TimelineCase)

class ZeroTimelineDrift : public ::testing::TestWithParam<TimelineCase> {};

// Query steps from a fraction of a period to many periods at once (a server that stalled):
// every stamp starts a whole period, lies at most one period behind the clock, sits exactly at
// anchor + n periods, and never goes back.
TEST_P(ZeroTimelineDrift, StaysWithinOnePeriodOfTheClock) {
    const TimelineCase& c = GetParam();
    ManualClock clock;
    aspl::ZeroTimeline timeline;
    const std::uint64_t anchor = clock.hostTicks();
    timeline.Start(anchor);
    const long double ticksPerPeriod = aspl::ZeroTimeline::TicksForFrames(c.period, c.rate, clock.timebase());
    const double periodNanos = 1e9 * c.period / c.rate;

    std::mt19937 random(7);
    std::uniform_real_distribution<double> fraction(0.01, 1.7);
    double lastSample = -1;
    std::uint64_t seed = 0;
    for (int i = 0; i < 5000; ++i) {
        const double periods = (i % 500 == 499) ? 1000.0 + i : fraction(random);  // now and then a long stall
        clock.advanceNanos(static_cast<std::int64_t>(periods * periodNanos));
        const std::uint64_t now = clock.hostTicks();
        const auto stamp = timeline.Query(now, c.period, c.rate, clock.timebase());

        const double n = stamp.sampleTime / c.period;
        ASSERT_EQ(n, std::floor(n)) << "sample time " << stamp.sampleTime << " is not a whole period";
        ASSERT_GE(stamp.sampleTime, lastSample);
        ASSERT_LE(stamp.hostTime, now);
        ASSERT_LT(static_cast<long double>(now - stamp.hostTime), ticksPerPeriod + 1) << "more than a period behind";
        const auto expectedHost = anchor + static_cast<std::uint64_t>(std::llroundl(n * ticksPerPeriod));
        ASSERT_EQ(stamp.hostTime, expectedHost) << "host time drifted from anchor + n periods";
        if (i == 0) seed = stamp.seed;
        ASSERT_EQ(stamp.seed, seed);
        lastSample = stamp.sampleTime;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ZeroTimelineDrift,
                         ::testing::Values(TimelineCase{"one_second_period_48k", 48000, 48000},
                                           TimelineCase{"odd_ticks_per_period_44k1_512", 44100, 512},
                                           TimelineCase{"short_period_192k_16", 192000, 16},
                                           TimelineCase{"period_longer_than_a_second", 88200, 200000}),
                         testsupport::caseName<TimelineCase>);

TEST(ZeroTimeline, StartsANewSeedAndPeriodZeroOnRestart) {
    ManualClock clock;
    aspl::ZeroTimeline timeline;
    timeline.Start(clock.hostTicks());
    clock.advanceNanos(3'500'000'000);
    const auto before = timeline.Query(clock.hostTicks(), 48000, 48000, clock.timebase());
    EXPECT_EQ(before.sampleTime, 3 * 48000.0);

    timeline.Start(clock.hostTicks());
    const auto after = timeline.Query(clock.hostTicks(), 48000, 48000, clock.timebase());
    EXPECT_EQ(after.sampleTime, 0.0);
    EXPECT_EQ(after.hostTime, clock.hostTicks());
    EXPECT_NE(after.seed, before.seed);
}

// The device's own path: no stamp before IO starts; then the timeline of its rate and period.
TEST(DeviceZeroTimeStamp, FollowsTheTimelineWhileIORuns) {
    ManualClock clock;
    platform::ScopedClock installed(clock);
    auto context = std::make_shared<aspl::Context>();
    aspl::DeviceParameters params;
    params.SampleRate = 44100;
    params.ZeroTimeStampPeriod = 4410;
    auto device = std::make_shared<aspl::Device>(context, params);

    Float64 sample = -1;
    UInt64 host = 0, seed = 0;
    EXPECT_EQ(device->GetZeroTimeStamp(1, &sample, &host, &seed), kAudioHardwareNotRunningError);

    ASSERT_EQ(device->StartIO(1), kAudioHardwareNoError);
    const std::uint64_t start = clock.hostTicks();
    clock.advanceNanos(250'000'000);  // two and a half periods of 100 ms
    ASSERT_EQ(device->GetZeroTimeStamp(1, &sample, &host, &seed), kAudioHardwareNoError);
    EXPECT_EQ(sample, 2 * 4410.0);
    EXPECT_EQ(host, start + platform::nanosToTicks(200'000'000, clock.timebase()));

    // Null outputs are allowed.
    EXPECT_EQ(device->GetZeroTimeStamp(1, nullptr, nullptr, nullptr), kAudioHardwareNoError);
}

}  // namespace
