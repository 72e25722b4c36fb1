// The start of a write-mix operation: which cycles count as valid, and what the output handler is
// told about the cycle's timing, the fixed virtual block size and discontinuities.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/device/support/DeviceFixture.h"
#include "tests/support/CaseName.h"

namespace {

// One cycle as the host would hand it over. With present false a null pointer is passed, and the
// other values are not used.
struct CycleCase {
    const char* what;
    bool present;
    UInt32 flags;
    double sampleTime;
    std::uint64_t hostTime;
    bool valid;
};
TESTSUPPORT_PRINTS_AS_WHAT(CycleCase)

constexpr UInt32 kBoth = kAudioTimeStampSampleHostTimeValid;

class BeginIOValidity : public testsupport::DeviceFixture, public ::testing::WithParamInterface<CycleCase> {};

// A cycle is valid only with cycle info, both time flags, a finite sample time and a nonzero host
// time. The call returns 0 either way, since a bad timestamp is no error to the host.
TEST_P(BeginIOValidity, PassesTimingOnlyForAValidCycle) {
    const CycleCase& c = GetParam();
    ASSERT_EQ(table->StartIO(table->self, dev(), 1), 0);
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mOutputTime.mFlags = c.flags;
    cycle.mOutputTime.mSampleTime = c.sampleTime;
    cycle.mOutputTime.mHostTime = c.hostTime;
    ASSERT_EQ(table->BeginIOOperation(table->self, dev(), 1, kAudioServerPlugInIOOperationWriteMix, 512,
                                      c.present ? &cycle : nullptr),
              0);
    // The handler is told of the operation even when the cycle is invalid. It then gets zeros
    // throughout, including the frame count, although 512 was passed in.
    ASSERT_EQ(output->timings.size(), 1u);
    const auto& t = output->timings[0];
    EXPECT_EQ(t.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(t.sampleTime, c.sampleTime);
        EXPECT_EQ(t.hostTime, c.hostTime);
        EXPECT_EQ(t.ioFrames, 512u);
    } else {
        EXPECT_EQ(t.sampleTime, 0.0);
        EXPECT_EQ(t.hostTime, 0u);
        EXPECT_EQ(t.ioFrames, 0u);
    }
}

// Each invalid case breaks a single condition. The last case shows two more rules: further flags
// do not matter, so the two needed bits must be masked and not compared for equality, and sample
// time 0 is valid where host time 0 is not.
INSTANTIATE_TEST_SUITE_P(
    Device, BeginIOValidity,
    ::testing::Values(CycleCase{"valid", true, kBoth, 1024, 777, true},
                      CycleCase{"no_cycle_info", false, kBoth, 1024, 777, false},
                      CycleCase{"host_time_0", true, kBoth, 1024, 0, false},
                      CycleCase{"sample_time_not_flagged", true, kAudioTimeStampHostTimeValid, 1024, 777, false},
                      CycleCase{"host_time_not_flagged", true, kAudioTimeStampSampleTimeValid, 1024, 777, false},
                      CycleCase{"sample_time_nan", true, kBoth, std::numeric_limits<double>::quiet_NaN(), 777, false},
                      CycleCase{"sample_time_infinite", true, kBoth, std::numeric_limits<double>::infinity(), 777,
                                false},
                      CycleCase{"extra_flags_still_valid", true, kBoth | kAudioTimeStampRateScalarValid, 0, 5, true}),
    testsupport::caseName<CycleCase>);

class BeginIO : public testsupport::DeviceFixture {
protected:
    void SetUp() override { ASSERT_EQ(table->StartIO(table->self, dev(), 1), 0); }
    void begin(UInt32 operation = kAudioServerPlugInIOOperationWriteMix) {
        AudioServerPlugInIOCycleInfo cycle{};
        // Fields in the order of AudioTimeStamp: sample time, host time, rate scalar, word clock,
        // SMPTE time, flags, reserved. This cycle is valid, so these tests vary only the operation
        // and the block.
        cycle.mOutputTime = {1024, 777, 1.0, 0, {}, kBoth, 0};
        ASSERT_EQ(table->BeginIOOperation(table->self, dev(), 1, operation, 256, &cycle), 0);
    }
};

// Both calls succeed, yet nothing reaches the handler: only the write mix is passed on to it.
TEST_F(BeginIO, OtherOperationsAreNotLookedAt) {
    begin(kAudioServerPlugInIOOperationMixOutput);
    begin(kAudioServerPlugInIOOperationCycle);
    EXPECT_TRUE(output->timings.empty());
}

// The three calls use one running device, so the size must be read again at each operation: 0
// without a block, 384 from the current layout, then 0 once the version says 17, although 384 is
// still stored.
TEST_F(BeginIO, FixedBlockSizeComesFromTheBlock) {
    begin();
    RTDirectStats& s = createBlock(91);
    rt::store(s.virtualBufferFramesTarget, 384u);
    begin();
    rt::store(s.layoutVersion, 17u);  // a block of an old layout has no such field
    begin();
    ASSERT_EQ(output->timings.size(), 3u);
    EXPECT_EQ(output->timings[0].fixedBlock, 0u);
    EXPECT_EQ(output->timings[1].fixedBlock, 384u);
    EXPECT_EQ(output->timings[2].fixedBlock, 0u);
}

TEST_F(BeginIO, EachResetGenerationChangeResetsTheHandlerOnce) {
    RTDirectStats& s = createBlock(91);
    begin();
    EXPECT_EQ(output->resets, 0) << "generation 0 is where the device starts";
    rt::store(s.resetGeneration, 5u);
    begin();
    // The second call sees generation 5 again and must not reset, so the device has to remember
    // the last generation it acted on. It compares for a difference, not for a larger number,
    // which is why going from 5 to 0 below counts too.
    begin();
    EXPECT_EQ(output->resets, 1);
    rt::store(s.resetGeneration, 0u);  // wrapping through 0 is a change too
    begin();
    EXPECT_EQ(output->resets, 2);
}

}  // namespace
