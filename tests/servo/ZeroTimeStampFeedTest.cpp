// What the zero-time-stamp query feeds the servo.

#include "driver/servo/ZeroTimeStampFeed.h"

#include <gtest/gtest.h>

#include "protocol/SeqPair.h"
#include "tests/servo/ServoRig.h"

namespace {

using driver::servo::ZeroTimeStampFeed;

TEST(ZeroTimeStampFeed, AFreshPairIsAReference) {
    servotest::ServoRig rig;
    ZeroTimeStampFeed feed;
    ASSERT_TRUE(rt::publishTimingPair(rig.stats, 9'000'000, 2'000'000));
    feed.run(*rig.servo, rig.stats, 48000);
    EXPECT_EQ(rig.servo->referenceCount(), 1u);
    EXPECT_EQ(feed.lastGoodPair(), (rt::SeqPairValue{9'000'000, 2'000'000}));
}

// A writer in the middle of a publish (odd counter): the last good pair is used, which the servo
// sees as the same reference again.
TEST(ZeroTimeStampFeed, AnOddCounterFeedsTheLastGoodPair) {
    servotest::ServoRig rig;
    ZeroTimeStampFeed feed;
    ASSERT_TRUE(rt::publishTimingPair(rig.stats, 9'000'000, 2'000'000));
    feed.run(*rig.servo, rig.stats, 48000);
    // The writer is imitated by hand: the new times are already in the fields, but the counter
    // stands at the odd 3, so the feed must not take them.
    rt::store(rig.stats.referenceHostTime, 9'100'000ull);
    rt::store(rig.stats.referenceSampleTime, 2'000'512ull);
    rt::store(rig.stats.referenceTimingSeq, 3u);
    feed.run(*rig.servo, rig.stats, 48000);
    EXPECT_EQ(rig.servo->referenceCount(), 1u);
    EXPECT_EQ(feed.lastGoodPair(), (rt::SeqPairValue{9'000'000, 2'000'000}));
    // The even 4 ends the publish. The times are the same as in the previous run, and only the
    // counter makes them count as the second reference.
    rt::store(rig.stats.referenceTimingSeq, 4u);
    feed.run(*rig.servo, rig.stats, 48000);
    EXPECT_EQ(rig.servo->referenceCount(), 2u);
}

TEST(ZeroTimeStampFeed, IdleRunsTheIdleHandling) {
    servotest::ServoRig rig;
    ZeroTimeStampFeed feed;
    rt::store(rig.stats.rateScalar, 1.00003);
    rt::store(rig.stats.phaseLockStatus, 1u);
    rig.references(5, 0);
    // A fresh pair waits in the block, so the count of 0 below shows that idle handling drops the
    // earlier references and does not count this one either.
    ASSERT_TRUE(rt::publishTimingPair(rig.stats, 9'000'000'000, 9'000'000));
    rt::store(rig.stats.powerState, 2u);
    feed.run(*rig.servo, rig.stats, 48000);
    EXPECT_EQ(rig.servo->referenceCount(), 0u);
    // In idle the device's own scalar is published as the virtual rate.
    EXPECT_EQ(rt::load(rig.stats.virtualRateScalar), 1.00003);
    EXPECT_EQ(rt::load(rig.stats.phaseLockStatus), 1u);
}

}  // namespace
