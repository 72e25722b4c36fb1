// The meter tap's ballistics (300 ms rise to 99 % of the mean square, 12 dB/s peak fall) and its
// behaviour on the buffers a broken source can hand it.

#include "driver/dsp/MeterTapBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/CaseName.h"

namespace {

using driver::DriverDSPMeterTapBlock;

struct BallisticsCase {
    const char* what;
    double rate;
    std::uint32_t blockFrames;
};

class MeterBallistics : public ::testing::TestWithParam<BallisticsCase> {
protected:
    // Feeds `seconds` of a constant value in blocks of the case's size.
    void feed(DriverDSPMeterTapBlock& meter, float value, double seconds) {
        const BallisticsCase& c = GetParam();
        // The durations used here divide into whole blocks for each case, such as 0.3 s at 48 kHz
        // in 450 blocks of 32 or 3 of 4800. Rounding keeps a floating-point product just under a
        // whole number from losing a block.
        const auto blocks = static_cast<std::uint32_t>(std::lround(seconds * c.rate / c.blockFrames));
        std::vector<float> buf(std::size_t{c.blockFrames} * 2, value);
        for (std::uint32_t i = 0; i < blocks; ++i) {
            // Refilled so that a block starts from the same value whatever process() leaves in the
            // buffer.
            std::fill(buf.begin(), buf.end(), value);
            meter.process(buf.data(), c.blockFrames, 2);
        }
    }
};

// The 99 % applies to the mean square, not to its root: 0.99 * 0.25 = 0.2475, whose root is
// 0.4975. Smoothing the root itself would give 0.495 and fail. The result must not depend on block
// size, so the smoothing has to scale with block length: a 4800-frame block leaves 0.01^(1/3) =
// 0.215 of the gap, and three of them leave 0.01.
TEST_P(MeterBallistics, RmsReachesNinetyNinePercentOfTheMeanSquareIn300ms) {
    DriverDSPMeterTapBlock meter;
    meter.prepare(GetParam().rate, 2, 16384);
    feed(meter, 0.5f, 0.3);
    for (std::uint32_t ch = 0; ch < 2; ++ch) EXPECT_NEAR(meter.rms(ch), std::sqrt(0.99 * 0.25), 1e-4) << ch;
}

// The peak stays at 0.8 while the signal lasts and then falls by a constant number of decibels,
// which is a constant factor per second: 0.8 * 0.251 = 0.201 after one second and 0.050 after two.
TEST_P(MeterBallistics, PeakHoldFallsTwelveDecibelsPerSecond) {
    DriverDSPMeterTapBlock meter;
    meter.prepare(GetParam().rate, 2, 16384);
    feed(meter, 0.8f, 0.1);
    EXPECT_FLOAT_EQ(meter.peak(0), 0.8f);
    feed(meter, 0.0f, 1.0);
    for (std::uint32_t ch = 0; ch < 2; ++ch) EXPECT_NEAR(meter.peak(ch), 0.8 * std::pow(10.0, -12.0 / 20.0), 1e-4) << ch;
    feed(meter, 0.0f, 1.0);
    EXPECT_NEAR(meter.peak(0), 0.8 * std::pow(10.0, -24.0 / 20.0), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, MeterBallistics,
                         ::testing::Values(BallisticsCase{"48k in blocks of 32", 48000.0, 32},
                                           BallisticsCase{"48k in blocks of 480", 48000.0, 480},
                                           BallisticsCase{"48k in one 4800 block per 100 ms", 48000.0, 4800},
                                           BallisticsCase{"96k in blocks of 960", 96000.0, 960},
                                           BallisticsCase{"44k1 in blocks of 441", 44100.0, 441}),
                         testsupport::caseName<BallisticsCase>);

// The block length stays at 480 while its duration halves from 10 ms to 5 ms, so a decay factor
// remembered by length alone would be stale. It would treat the 60 blocks as 600 ms and read about
// 0.49998 instead of 0.4975. The tolerance also catches a prepare() that keeps the level of the
// first block, which would read about 0.4979.
TEST(MeterTap, APrepareAtANewRateRetimesBlocksOfTheSameLength) {
    DriverDSPMeterTapBlock meter;
    std::vector<float> buf(2 * 480, 0.5f);
    meter.prepare(48000.0, 2, 16384);
    meter.process(buf.data(), 480, 2);
    meter.prepare(96000.0, 2, 16384);
    for (int i = 0; i < 60; ++i) meter.process(buf.data(), 480, 2);  // 300 ms at 96 kHz
    EXPECT_NEAR(meter.rms(0), std::sqrt(0.99 * 0.25), 1e-4);
}

TEST(MeterTap, MonoFeedsBothSides) {
    DriverDSPMeterTapBlock meter;
    meter.prepare(48000.0, 1, 16384);
    std::vector<float> buf{0.1f, -0.6f, 0.3f, 0.2f};
    meter.process(buf.data(), 4, 1);
    // The largest magnitude counts, so the negative sample sets the peak.
    EXPECT_FLOAT_EQ(meter.peak(0), 0.6f);
    EXPECT_FLOAT_EQ(meter.peak(1), 0.6f);
    EXPECT_GT(meter.rms(0), 0.0f);
    EXPECT_EQ(meter.rms(0), meter.rms(1));
}

TEST(MeterTap, StereoSidesAreMeasuredApartAndChannelsBeyondAreIgnored) {
    DriverDSPMeterTapBlock meter;
    meter.prepare(48000.0, 2, 16384);
    // Three channels, five frames: left 0.5, right 0.25, the third loud.
    std::vector<float> buf;
    // The third channel is louder than the other two, so any leak of it into a side would raise
    // that peak to 0.9.
    for (int i = 0; i < 5; ++i) buf.insert(buf.end(), {0.5f, -0.25f, 0.9f});
    meter.process(buf.data(), 5, 3);
    EXPECT_FLOAT_EQ(meter.peak(0), 0.5f);
    EXPECT_FLOAT_EQ(meter.peak(1), 0.25f);
    // Stereo path (four-frame steps and a tail) against the same numbers.
    DriverDSPMeterTapBlock stereo;
    // A fresh meter, so both start without history and differ only in the route the samples take.
    // The comparisons allow a few units of float rounding, as the two routes may add the squares
    // in a different order.
    stereo.prepare(48000.0, 2, 16384);
    std::vector<float> two;
    for (int i = 0; i < 5; ++i) two.insert(two.end(), {0.5f, -0.25f});
    stereo.process(two.data(), 5, 2);
    EXPECT_FLOAT_EQ(stereo.peak(0), meter.peak(0));
    EXPECT_FLOAT_EQ(stereo.peak(1), meter.peak(1));
    EXPECT_FLOAT_EQ(stereo.rms(0), meter.rms(0));
    EXPECT_FLOAT_EQ(stereo.rms(1), meter.rms(1));
    EXPECT_LT(stereo.rms(1), stereo.rms(0));
}

struct BadInputCase {
    const char* what;
    float sample;
};

class MeterBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(MeterBadInput, PublishedValuesStayFiniteAndWithinOne) {
    const BadInputCase& c = GetParam();
    DriverDSPMeterTapBlock meter;
    meter.prepare(48000.0, 2, 16384);
    // One meter goes through all three sizes, so bad state from one block would show in the next.
    // With a single frame the two writes below hit left and right, leaving no good sample at all;
    // in longer blocks they hit the left of the first frame and the right of the last.
    for (std::uint32_t frames : {1u, 7u, 512u}) {
        std::vector<float> buf(std::size_t{frames} * 2, 0.5f);
        buf[0] = c.sample;
        buf[buf.size() - 1] = c.sample;
        meter.process(buf.data(), frames, 2);
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            for (float v : {meter.peak(ch), meter.rms(ch)}) {
                EXPECT_TRUE(std::isfinite(v)) << c.what << " frames " << frames;
                EXPECT_GE(v, 0.0f) << c.what;
                EXPECT_LE(v, 1.0f) << c.what;
            }
        }
    }
    // And the meter recovers on clean audio.
    std::vector<float> clean(9600 * 2, 0.5f);
    // Two seconds of audio shrink any finite leftover to about 0.01^(2 / 0.3), or 5e-14 of itself.
    // NaN or infinity in the running mean would never fade, so limiting the published values alone
    // is not enough. The 1e30 case is finite, but its square overflows a float.
    for (int i = 0; i < 10; ++i) meter.process(clean.data(), 9600, 2);
    EXPECT_NEAR(meter.rms(0), 0.5f, 1e-3f) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Samples, MeterBadInput,
                         ::testing::Values(BadInputCase{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           BadInputCase{"infinity", std::numeric_limits<float>::infinity()},
                                           BadInputCase{"minus infinity", -std::numeric_limits<float>::infinity()},
                                           BadInputCase{"huge", 1e30f}, BadInputCase{"over full scale", 4.0f}),
                         testsupport::caseName<BadInputCase>);

TEST(MeterTap, ResetClearsAndARateOfOneOrLessMeans48k) {
    DriverDSPMeterTapBlock meter;
    meter.prepare(0.5, 2, 16384);
    EXPECT_EQ(meter.sampleRate(), 48000.0);
    std::vector<float> buf(64, 0.7f);
    meter.process(buf.data(), 32, 2);
    // Makes sure there is a level to clear; otherwise the zeros after reset() would prove nothing.
    ASSERT_GT(meter.peak(0), 0.0f);
    meter.reset();
    EXPECT_EQ(meter.peak(0), 0.0f);
    EXPECT_EQ(meter.rms(1), 0.0f);
}

}  // namespace
