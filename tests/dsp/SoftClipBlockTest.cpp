// The soft clipper's curve, its per-channel flags and the channels it leaves alone.

#include "driver/dsp/SoftClipBlock.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/CaseName.h"

namespace {

using driver::DriverDSPSoftClipBlock;

// One sample x, the expected output y and whether it raises the flag. Inside -1..1 the expected
// values follow 1.5x - 0.5x³: 0.5 gives 0.75 - 0.0625 = 0.6875. From magnitude 1 on, y is held at
// 1 or -1 and `clips` is true, so exactly 1.0 counts as a clip although its value does not change.
struct CurveCase {
    const char* what;
    float x;
    float y;
    bool clips;
};

class SoftClipCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(SoftClipCurve, ShapesTheSampleAndFlagsOnlyItsChannel) {
    const CurveCase& c = GetParam();
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        // A fresh block for each channel, since a flag raised in the first round would still be up
        // in the second.
        DriverDSPSoftClipBlock clip;
        // Two stereo frames of 0.25, which the curve takes to 0.375 - 0.0078125 = 0.3671875. The
        // case's sample replaces one value of the second frame, at index 2 or 3.
        std::vector<float> buf{0.25f, 0.25f, 0.25f, 0.25f};
        buf[2 + channel] = c.x;
        clip.process(buf.data(), 2, 2);
        EXPECT_FLOAT_EQ(buf[2 + channel], c.y) << c.what << " on channel " << channel;
        EXPECT_FLOAT_EQ(buf[2 + (1 - channel)], 0.3671875f) << c.what << ": the other channel is shaped alone";
        EXPECT_EQ(channel == 0 ? clip.clippedLeft() : clip.clippedRight(), c.clips) << c.what;
        EXPECT_FALSE(channel == 0 ? clip.clippedRight() : clip.clippedLeft()) << c.what << ": other channel's flag";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SoftClipCurve,
    ::testing::Values(CurveCase{"half", 0.5f, 0.6875f, false}, CurveCase{"minus half", -0.5f, -0.6875f, false},
                      CurveCase{"zero", 0.0f, 0.0f, false}, CurveCase{"just below one", 0.999f, 0.9999985f, false},
                      CurveCase{"exactly one", 1.0f, 1.0f, true}, CurveCase{"minus one", -1.0f, -1.0f, true},
                      CurveCase{"minus two", -2.0f, -1.0f, true}, CurveCase{"far above", 1e9f, 1.0f, true},
                      CurveCase{"infinity", std::numeric_limits<float>::infinity(), 1.0f, true}),
    testsupport::caseName<CurveCase>);

// Stereo runs four frames per vector register and the rest one by one: every length must give
// the curve's own bits on both channels, and each flag only for its own channel's overs.
TEST(SoftClip, StereoBlocksOfEveryLengthFollowTheCurveExactly) {
    struct Case {
        std::uint32_t frames;
        // The lengths cover a block shorter than one register (1, 3), full registers (4, 8, 64)
        // and registers with a rest: 13 is three registers and one frame, and its loud frame 12 is
        // that last one.
        std::uint32_t loudFrame;  // the one left sample above 1; past the end for none
    } cases[] = {{1, 0}, {3, 9}, {4, 3}, {5, 4}, {8, 7}, {13, 12}, {64, 61}, {1027, 1000}, {1027, 5000}};
    for (const auto& c : cases) {
        std::vector<float> in(std::size_t{c.frames} * 2);
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            // (i * 37) % 101 runs over 0..100, so the quiet left samples stay within -0.99..0.99
            // and 1.25 is the sole value that can raise the flag. The right side stays within
            // -0.45..0.45.
            in[2 * i] = i == c.loudFrame ? 1.25f : -0.99f + 1.98f * static_cast<float>((i * 37) % 101) / 100.0f;
            in[2 * i + 1] = 0.9f * static_cast<float>((i * 53) % 97) / 96.0f - 0.45f;
        }
        // process() works in place, so the input is kept apart to compute the expected value of
        // each sample from it.
        std::vector<float> out = in;
        DriverDSPSoftClipBlock clip;
        clip.process(out.data(), c.frames, 2);
        for (std::size_t k = 0; k < in.size(); ++k)
            ASSERT_EQ(out[k], DriverDSPSoftClipBlock::shape(in[k])) << c.frames << " frames, sample " << k;
        EXPECT_EQ(clip.clippedLeft(), c.loudFrame < c.frames) << c.frames << " frames";
        EXPECT_FALSE(clip.clippedRight()) << c.frames << " frames";
    }
}

// With one channel the three samples are three frames of channel 0, so both overs count for the
// left flag and the right one has nothing to raise it.
TEST(SoftClip, MonoClipsChannelZeroOnly) {
    DriverDSPSoftClipBlock clip;
    std::vector<float> buf{2.0f, 0.5f, -3.0f};
    clip.process(buf.data(), 3, 1);
    EXPECT_EQ(buf, (std::vector<float>{1.0f, 0.6875f, -1.0f}));
    EXPECT_TRUE(clip.clippedLeft());
    EXPECT_FALSE(clip.clippedRight());
}

TEST(SoftClip, ChannelsFromTwoOnPassUnchanged) {
    DriverDSPSoftClipBlock clip;
    std::vector<float> buf{0.5f, 0.5f, 2.0f, -5.0f, 0.5f, 0.5f, 0.5f, 0.5f};  // two frames of four channels
    clip.process(buf.data(), 2, 4);
    // The overs 2.0 and -5.0 sit on channels 2 and 3 of the first frame. They come out as they
    // went in and raise neither flag.
    EXPECT_EQ(buf, (std::vector<float>{0.6875f, 0.6875f, 2.0f, -5.0f, 0.6875f, 0.6875f, 0.5f, 0.5f}));
    EXPECT_FALSE(clip.clippedLeft());
    EXPECT_FALSE(clip.clippedRight());
}

TEST(SoftClip, FlagsStayUpUntilTakenResetOrPrepared) {
    DriverDSPSoftClipBlock clip;
    std::vector<float> loud{1.5f, 1.5f};
    std::vector<float> quiet{0.1f, 0.1f};

    clip.process(loud.data(), 1, 2);
    clip.process(quiet.data(), 1, 2);
    EXPECT_TRUE(clip.clippedLeft()) << "a quiet block does not lower the flag";
    EXPECT_TRUE(clip.takeClippedLeft());
    EXPECT_FALSE(clip.clippedLeft());
    EXPECT_TRUE(clip.clippedRight()) << "taking one side leaves the other";

    // The left flag is already down from being taken, so the right one shows what reset() does.
    clip.reset();
    EXPECT_FALSE(clip.clippedRight());

    // The first process() call wrote its result back into `loud`, so it is filled again to raise
    // both flags before prepare().
    loud = {1.5f, 1.5f};
    clip.process(loud.data(), 1, 2);
    clip.prepare(48000.0, 2, 16384);
    EXPECT_FALSE(clip.clippedLeft());
    EXPECT_FALSE(clip.clippedRight());
}

TEST(SoftClip, DisabledLeavesBufferAndFlagsAlone) {
    DriverDSPSoftClipBlock clip;
    clip.setEnabled(false);
    std::vector<float> buf{3.0f, -3.0f};
    clip.process(buf.data(), 1, 2);
    EXPECT_EQ(buf, (std::vector<float>{3.0f, -3.0f}));
    EXPECT_FALSE(clip.clippedLeft());
}

}  // namespace
