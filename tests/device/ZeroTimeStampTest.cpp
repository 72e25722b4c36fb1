// The zero-time-stamp query on the IO thread: the seed and reset the poller asked for, the
// timing pair read under its sequence counter, what goes back into the block, and which parts
// of the kit's stamp the device keeps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/SeqPair.h"
#include "tests/device/support/DeviceFixture.h"
#include "tests/support/CaseName.h"

namespace {

class ZeroTimeStamp : public testsupport::DeviceFixture {
protected:
    void SetUp() override { ASSERT_EQ(table->StartIO(table->self, dev(), 1), 0); }

    struct Stamp {
        OSStatus status;
        double sample;
        std::uint64_t host;
        std::uint64_t seed;
    };
    Stamp query() {
        Stamp s{};
        s.status = table->GetZeroTimeStamp(table->self, dev(), 1, &s.sample, &s.host, &s.seed);
        return s;
    }
    // A block in which the servo counts references: the PLL on, the real device running at the
    // virtual device's rate.
    RTDirectStats& referenceBlock() {
        RTDirectStats& s = createBlock(91);
        rt::store(s.pllEnabledRequest, 1u);
        rt::store(s.clockPathRequest, 0u);
        rt::store(s.referenceRunning, 1u);
        rt::store(s.outputNominalRateHz, 48000.0f);
        rt::store(s.outputBufferFrames, 512u);
        return s;
    }
};

struct SeedCase {
    const char* what;
    double seed;
    double applied;
};
TESTSUPPORT_PRINTS_AS_WHAT(SeedCase)

class WarmSeed : public ZeroTimeStamp, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(WarmSeed, IsTakenOnlyStrictlyBetweenHalfAndTwo) {
    createBlock(91);
    device->SetWarmSeed(GetParam().seed);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().warmStartRatio(), GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(Device, WarmSeed,
                         ::testing::Values(SeedCase{"exactly_half", 0.5, 1.0}, SeedCase{"exactly_two", 2.0, 1.0},
                                           SeedCase{"just_above_half", 0.51, 0.51},
                                           SeedCase{"just_below_two", 1.99, 1.99},
                                           SeedCase{"near_one", 1.0000125, 1.0000125},
                                           SeedCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), 1.0},
                                           SeedCase{"negative", -1.0, 1.0}),
                         testsupport::caseName<SeedCase>);

TEST_F(ZeroTimeStamp, SeedWaitsForABlock) {
    device->SetWarmSeed(1.25);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().warmStartRatio(), 1.0) << "applied without a block";
    createBlock(91);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().warmStartRatio(), 1.25);
}

// The servo counts a reference only when its host time is new. A torn read (taking the values
// while the writer holds the counter odd) would hand it the writer's half-written pair.
TEST_F(ZeroTimeStamp, OddSequenceCounterFeedsTheLastGoodPair) {
    RTDirectStats& s = referenceBlock();
    ASSERT_TRUE(rt::publishTimingPair(s, 1'000'000, 48'000));
    ASSERT_EQ(query().status, 0);
    ASSERT_EQ(device->Servo().referenceCount(), 1u);

    // A writer in the middle of its update: counter odd, new values already in place.
    rt::store(s.referenceTimingSeq, rt::load(s.referenceTimingSeq) + 1);
    rt::store(s.referenceHostTime, std::uint64_t{2'000'000});
    rt::store(s.referenceSampleTime, std::uint64_t{96'000});
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().referenceCount(), 1u) << "the servo was fed the pair being written";

    // The writer finishes: the new pair is taken.
    rt::store(s.referenceTimingSeq, rt::load(s.referenceTimingSeq) + 1);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().referenceCount(), 2u);
}

TEST_F(ZeroTimeStamp, PendingResetResetsTheServoOnceAndAsksTheRenderToReset) {
    RTDirectStats& s = referenceBlock();
    for (std::uint64_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(rt::publishTimingPair(s, i * 1'000'000, i * 48'000));
        ASSERT_EQ(query().status, 0);
    }
    ASSERT_EQ(device->Servo().referenceCount(), 3u);
    rt::store(s.routerResetRequestSeq, 0xFFFFFFFFu);  // the counter wraps through 0

    device->RequestServoReset();
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().referenceCount(), 1u) << "counting restarts from the current reference";
    EXPECT_EQ(rt::load(s.routerResetRequestSeq), 0u);

    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(rt::load(s.routerResetRequestSeq), 0u) << "one request, one reset";
}

TEST_F(ZeroTimeStamp, IdlePowerStateRunsTheServoWithoutAReference) {
    RTDirectStats& s = referenceBlock();
    ASSERT_TRUE(rt::publishTimingPair(s, 1'000'000, 48'000));
    ASSERT_EQ(query().status, 0);
    ASSERT_EQ(device->Servo().referenceCount(), 1u);
    rt::store(s.powerState, 1u);
    ASSERT_TRUE(rt::publishTimingPair(s, 2'000'000, 96'000));
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(device->Servo().referenceCount(), 0u) << "idle handling clears the reference count";
    EXPECT_EQ(rt::load(s.phaseLockStatus), 1u);
}

// The block gets the servo's host time as it stands when a query begins (the previous query's).
TEST_F(ZeroTimeStamp, PublishesTheServoHostTimeAndClientActivity) {
    RTDirectStats& s = createBlock(91);
    rt::store(s.virtualClientActive, 1u);
    const Stamp first = query();
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(rt::load(s.virtualClientActive), 0u) << "no earlier query: not active";

    clock.advanceNanos(150'000'000);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(rt::load(s.virtualClientActive), 1u) << "150 ms since the last query";
    EXPECT_EQ(rt::load(s.virtualSmoothedHostTime), first.host);

    clock.advanceNanos(250'000'000);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(rt::load(s.virtualClientActive), 0u) << "250 ms since the last query";

    clock.advanceNanos(1'000'000);
    ASSERT_EQ(query().status, 0);
    clock.advanceNanos(-50'000'000);  // the clock went back
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(rt::load(s.virtualClientActive), 1u);
}

// Sample time and seed are the kit's timeline; the host time is the servo's for that sample time.
TEST_F(ZeroTimeStamp, KeepsTheKitsSampleTimeAndSeed) {
    auto kitContext = std::make_shared<aspl::Context>();
    aspl::DeviceParameters params;
    params.SampleRate = 48000;
    auto kit = std::make_shared<aspl::Device>(kitContext, params);
    ASSERT_EQ(kit->StartIO(1), 0);
    createBlock(91);
    for (int i = 0; i < 5; ++i) {
        clock.advanceNanos(700'000'000);
        const Stamp ours = query();
        Float64 kitSample = 0;
        UInt64 kitHost = 0, kitSeed = 0;
        ASSERT_EQ(kit->GetZeroTimeStamp(1, &kitSample, &kitHost, &kitSeed), 0);
        ASSERT_EQ(ours.status, 0);
        EXPECT_EQ(ours.sample, kitSample);
        EXPECT_EQ(ours.seed, kitSeed);
        EXPECT_EQ(ours.host, device->Servo().LastSmoothedHostTime());
    }
}

TEST_F(ZeroTimeStamp, WithoutABlockTheServoIsLeftAlone) {
    device->RequestServoReset();
    const Stamp s = query();
    ASSERT_EQ(s.status, 0);
    createBlock(91);
    ASSERT_EQ(query().status, 0);
    EXPECT_EQ(rt::load(stats->routerResetRequestSeq), 1u) << "the reset waited for the block";
}

}  // namespace
