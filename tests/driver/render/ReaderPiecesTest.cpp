// The readers' small pieces: the carry prefix length and its resize, the de-click ramp, the
// smoothstep fade-in, the conceal fade, and the block level.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/router/render/CarryPrefix.h"
#include "driver/router/render/LevelMeasure.h"
#include "driver/router/render/Ramps.h"

namespace {

using namespace driver::router;

// Runs the small sample-level helpers on short interleaved stereo buffers, where frame i has its
// left sample at 2 * i and its right at 2 * i + 1. Buffers of constant 1.0 make the output equal
// to the applied gain. The de-click ramp and the conceal fade can span several buffers, so their
// tests pass the remaining count or the fade object on to a second call.
TEST(CarryPrefix, LengthClamps) {
    // The length is at most 64 and at least 4, with no minimum in phase-only mode. It is then held
    // below the callback's own size, which wins over the minimum: 32 frames allow 31, and one
    // frame allows none.
    struct Case {
        const char* what;
        std::uint32_t applied;
        bool phaseOnly;
        std::uint32_t frames, ov;
    } cases[] = {
        {"70 requested: 64", 70, false, 512, 64},
        {"2 requested: 4 outside phase-only", 2, false, 512, 4},
        {"0 in phase-only stays 0", 0, true, 512, 0},
        {"70 in phase-only: 64", 70, true, 512, 64},
        {"never the whole callback", 64, false, 32, 31},
        {"a one-frame callback has no prefix", 4, false, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(carryPrefixLength(c.applied, c.phaseOnly, c.frames), c.ov) << c.what;
}

TEST(CarryPrefix, AHeldCarryGrowsByRepeatingItsLastFrameAndAnEmptyOneStartsOver) {
    CarryState carry;
    resizeCarry(carry, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Left and right get opposite signs, so a resize that mixed up the channels would show.
        carry.frames[2 * i] = static_cast<float>(i + 1);
        carry.frames[2 * i + 1] = -static_cast<float>(i + 1);
    }
    carry.valid = true;
    carry.validFrames = 4;
    // Frames 4 and 5 are new and both repeat frame 3, the pair 4 and -4.
    resizeCarry(carry, 6);
    EXPECT_EQ(carry.length, 6u);
    EXPECT_EQ(carry.frames[2 * 5], 4.0f);
    EXPECT_EQ(carry.frames[2 * 5 + 1], -4.0f);
    resizeCarry(carry, 2);
    EXPECT_EQ(carry.frames[2 * 1], 2.0f);
    EXPECT_EQ(carry.frames[2 * 2], 0.0f) << "cut";
    EXPECT_EQ(carry.validFrames, 2u);

    carry.valid = false;
    resizeCarry(carry, 8);
    EXPECT_EQ(carry.length, 8u);
    EXPECT_EQ(carry.frames[0], 0.0f) << "an invalid carry is reset";
    EXPECT_EQ(carry.validFrames, 0u);
}

TEST(Declick, SixteenFrameRampFromOneSixteenth) {
    std::vector<float> buffer(2 * 20, 1.0f);
    EXPECT_EQ(applyDeclick(buffer.data(), 20, 2, 16), 0u);
    EXPECT_FLOAT_EQ(buffer[0], 1.0f / 16);
    EXPECT_FLOAT_EQ(buffer[1], 1.0f / 16);
    // Frame i gets gain (i + 1) / 16, so the ramp starts above silence and reaches full level on
    // its 16th frame.
    EXPECT_FLOAT_EQ(buffer[2 * 7], 8.0f / 16);
    EXPECT_FLOAT_EQ(buffer[2 * 15], 1.0f);
    EXPECT_FLOAT_EQ(buffer[2 * 16], 1.0f) << "untouched";
}

TEST(Declick, AcrossBuffersTheRampContinues) {
    std::vector<float> first(2 * 10, 1.0f), second(2 * 10, 1.0f);
    const std::uint32_t left = applyDeclick(first.data(), 10, 2, 16);
    EXPECT_EQ(left, 6u);
    // The slope stays at one sixteenth a frame although 6 frames are left: the first gain is (16 -
    // 6 + 1) / 16 = 11 / 16.
    EXPECT_EQ(applyDeclick(second.data(), 10, 2, left), 0u);
    EXPECT_FLOAT_EQ(first[2 * 9], 10.0f / 16);
    EXPECT_FLOAT_EQ(second[0], 11.0f / 16);
    EXPECT_FLOAT_EQ(second[2 * 5], 1.0f);
}

TEST(FadeIn, SmoothstepOverAtMost512Frames) {
    EXPECT_EQ(fadeInGain(0, 1), 1.0f) << "one frame: no division by zero";
    EXPECT_EQ(fadeInGain(0, 0), 1.0f);
    EXPECT_EQ(fadeInGain(0, 2), 0.0f);
    EXPECT_EQ(fadeInGain(1, 2), 1.0f);
    EXPECT_FLOAT_EQ(fadeInGain(2, 5), 0.5f);
    // Position t = 1 / (5 - 1) = 0.25 put into t * t * (3 - 2 * t) gives 0.15625.
    EXPECT_FLOAT_EQ(fadeInGain(1, 5), 0.25f * 0.25f * (3 - 0.5f));

    std::vector<float> buffer(2 * 600, 1.0f);
    applyFadeIn(buffer.data(), 600, 2);
    EXPECT_EQ(buffer[0], 0.0f);
    // The span is cut to 512 frames, so frame 511 is its last, with t = 511 / 511.
    EXPECT_FLOAT_EQ(buffer[2 * 511], 1.0f);
    EXPECT_EQ(buffer[2 * 512], 1.0f) << "beyond 512 frames untouched";
    std::vector<float> one(2, 0.8f);
    applyFadeIn(one.data(), 1, 2);
    EXPECT_EQ(one[0], 0.8f);
}

TEST(ConcealFade, MutesThenFadesInCarryingProgressOver) {
    ConcealFade fade;
    // Three muted frames, then an eight-frame fade, 11 in total. The first buffer uses up 6 and
    // the second the other 5, which the return values report; the fade disarms itself at the end.
    fade.arm(3, 8);
    std::vector<float> a(2 * 6, 1.0f), b(2 * 10, 1.0f);
    EXPECT_EQ(applyConcealFade(fade, a.data(), 6, 2), 6u);
    EXPECT_EQ(a[2 * 2], 0.0f);
    EXPECT_EQ(a[2 * 3], 0.0f) << "smoothstep starts at 0";
    EXPECT_TRUE(fade.armed);
    EXPECT_EQ(applyConcealFade(fade, b.data(), 10, 2), 5u);
    EXPECT_FLOAT_EQ(b[2 * 4], 1.0f) << "last frame of the span";
    EXPECT_EQ(b[2 * 5], 1.0f);
    EXPECT_FALSE(fade.armed);
}

TEST(LevelMeasure, HeadPeakStepAndTailRms) {
    std::vector<float> buffer(2 * 100, 0.0f);
    buffer[2 * 10] = 0.5f;   // in the head
    buffer[2 * 80 + 1] = -0.25f;  // in the tail
    const BlockLevel l = measureLevel(buffer.data(), 100, 2);
    EXPECT_FLOAT_EQ(l.headPeak, 0.5f);
    EXPECT_FLOAT_EQ(l.peak, 0.5f);
    EXPECT_FLOAT_EQ(l.maxStep, 0.5f);
    // The tail is what follows the first 64 frames: 36 frames of two channels, 72 samples, of
    // which one is nonzero with a square of 0.0625.
    EXPECT_FLOAT_EQ(l.tailRms, std::sqrt(0.0625f / 72));
    EXPECT_FALSE(l.quiet());
    std::vector<float> hush(2 * 10, 0.001f);
    EXPECT_TRUE(measureLevel(hush.data(), 10, 2).quiet());
    EXPECT_EQ(measureLevel(hush.data(), 10, 2).tailRms, 0.0f) << "no frames after the first 64";
}

}  // namespace
