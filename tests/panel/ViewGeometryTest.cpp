// The panel views' arithmetic: sanitising foreign values, the change filters, the spectrum's bar
// layout, the meter's frames and the volume a drag sets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/panel/views/ViewGeometry.h"

namespace panel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The comparison allows only a few units in the last place, so expected values must be computed
// the way the layout does. A mismatch is reported at the line in here, not at the caller, so the
// values in the message tell which rectangle failed.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.origin.x, x);
    EXPECT_DOUBLE_EQ(r.origin.y, y);
    EXPECT_DOUBLE_EQ(r.size.width, w);
    EXPECT_DOUBLE_EQ(r.size.height, h);
}

TEST(Sanitise, NonFiniteReadsAsZeroAndBandsStayInTheView) {
    struct Case {
        float in, level, magnitude;
    } cases[] = {
        {kNaN, 0, 0}, {kInf, 0, 0}, {-kInf, 0, 0}, {-0.3f, -0.3f, 0}, {0.4f, 0.4f, 0.4f}, {1e30f, 1e30f, 1},
    };
    // The two functions differ only on finite input: a level keeps -0.3 and 1e30 as they are,
    // while a magnitude is held to 0..1, giving 0 and 1.
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeLevel(c.in), c.level) << c.in;
        EXPECT_EQ(sanitizeMagnitude(c.in), c.magnitude) << c.in;
    }
}

TEST(Thresholds, AChangeCountsFromItsThresholdOn) {
    // The threshold itself counts as a change: 0.009 stays below 0.01 and is dropped, 0.01 passes.
    EXPECT_FALSE(differsBy(0.009f, 0.0f, kSpectrumThreshold));
    EXPECT_TRUE(differsBy(0.01f, 0.0f, kSpectrumThreshold));
    EXPECT_TRUE(differsBy(0.0f, -1.0f, kSpectrumThreshold));  // a rebuilt bar takes any value
    EXPECT_FALSE(differsBy(0.001f, 0.0f, kLevelThreshold));
    EXPECT_TRUE(differsBy(0.0015f, 0.0f, kLevelThreshold));
    EXPECT_TRUE(differsBy(0.0f, 0.0015f, kLevelThreshold));

    // Each case moves one of x, y, width or height by just under or just over 0.05 points, since
    // one moved component is enough to make the frames differ.
    const Rect base{{6, 11}, {100, 3}};
    struct Case {
        Rect other;
        bool differs;
    } cases[] = {
        {{{6.049, 11}, {100, 3}}, false}, {{{6.051, 11}, {100, 3}}, true},   {{{6, 10.94}, {100, 3}}, true},
        {{{6, 11}, {100.04, 3}}, false},  {{{6, 11}, {100, 3.06}}, true},     {{{6, 11}, {99.9, 3}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(frameDiffers(base, c.other), c.differs) << c.other.origin.x;
}

TEST(SpectrumLayout, TwentyBarsFillTheStripWithTwoPointGaps) {
    const double w = 288, h = 32;
    // Twenty bars have 19 gaps between them and one at each end, 21 gaps of 2 points: (288 - 42) /
    // 20 = 12.3.
    const double barWidth = (288.0 - 2.0 * 21.0) / 20.0;  // 12.3
    expectRect(spectrumBarFrame(0, 20, w, h), 2, 0, barWidth, h);
    expectRect(spectrumBarFrame(1, 20, w, h), 2 + barWidth + 2, 0, barWidth, h);
    const Rect last = spectrumBarFrame(19, 20, w, h);
    // The last bar ends at 2 + 19 * 14.3 + 12.3 = 286. The sum is rounded on the way, hence the
    // tolerance.
    EXPECT_NEAR(last.maxX(), w - 2, 1e-9);
    EXPECT_EQ(spectrumIdleShape().size(), 20u);
}

TEST(Hold, FollowsAHigherPeakElseFalls) {
    EXPECT_FLOAT_EQ(nextHold(0.5f, 0.8f), 0.8f);
    EXPECT_FLOAT_EQ(nextHold(0.5f, 0.2f), 0.5f * 0.985f);
    // A peak equal to the hold does not keep it up: the hold still falls to 0.4925, below the
    // peak.
    EXPECT_FLOAT_EQ(nextHold(0.5f, 0.5f), 0.5f * 0.985f);
    // 2.0 * 0.985 is 1.97, so the limit to 1 applies after the fall; limiting first would give
    // 0.985.
    EXPECT_FLOAT_EQ(nextHold(2.0f, 0.0f), 1.0f);  // a stored hold never leaves 0..1
}

TEST(MeterFrames, A288By20Meter) {
    // The order is left and right peak, left and right RMS, left and right hold, then volume; left
    // is drawn as the top bar.
    const MeterInput in{0.5f, 1.0f, 0.25f, 2.0f, 0.75f, 1.0f, 0.0f};
    const auto f = meterFrames(288, 20, in);
    ASSERT_TRUE(f);
    // The bars are 8 points narrower than the view: 288 - 8 = 280, running from x 6 to 286. The
    // RMS of 0.25 is then 70 points, the peak of 0.5 is 140.
    expectRect(f->plate, 6, 4, 280, 12);
    expectRect(f->top.track, 6, 11, 280, 3);
    expectRect(f->bottom.track, 6, 6, 280, 3);
    expectRect(f->top.rms, 6, 11, 70, 3);
    expectRect(f->bottom.rms, 6, 6, 280, 3);  // an RMS above 1 stops at the bar's end
    expectRect(f->top.peak, 6, 11, 140, 3);
    expectRect(f->top.hold, 6 + 210, 11, 1, 3);
    expectRect(f->bottom.hold, 6 + 279, 6, 1, 3);  // a full hold stays inside the bar
    expectRect(f->top.clip, 280, 11, 6, 3);
    expectRect(f->bottom.clip, 280, 6, 6, 3);
    expectRect(f->thumb, 0, 0, 12, 20);
    expectRect(f->indicator, 5.5, 4, 1, 12);
    expectRect(f->volumeLine, 5.5, 4, 1, 12);

    MeterInput full = in;
    full.volume = 1.0f;
    // Full volume puts the thumb at 288 - 14 = 274, so its right edge meets the plate's end at 286
    // and its centre, where the volume line runs, is at 280.
    expectRect(meterFrames(288, 20, full)->thumb, 274, 0, 12, 20);
    expectRect(meterFrames(288, 20, full)->volumeLine, 279.5, 4, 1, 12);
    full.volume = 7.0f;
    expectRect(meterFrames(288, 20, full)->thumb, 274, 0, 12, 20);
}

TEST(MeterFrames, EightPointsOrLessDrawNothing) {
    const MeterInput in{};
    // Both sides lose 8 points, so a side of exactly 8 leaves nothing to draw, while 8.5 leaves
    // half a point and gives frames.
    EXPECT_FALSE(meterFrames(8, 20, in));
    EXPECT_FALSE(meterFrames(288, 8, in));
    EXPECT_FALSE(meterFrames(0, 0, in));
    EXPECT_TRUE(meterFrames(8.5, 8.5, in));
}

// The volume is (x - 6) / (w - 14), held to 0..1: x 143 in 288 gives 137 / 274 = 0.5. Width 14
// leaves no travel and so no value, whereas width 15 has one point of travel and x 15 overshoots
// it to 1.
TEST(VolumeDrag, PositionMapsOntoTheThumbsTravel) {
    struct Case {
        double x, w;
        std::optional<float> volume;
    } cases[] = {
        {6, 288, 0.0f},       {6 + 137, 288, 0.5f}, {280, 288, 1.0f},    {-50, 288, 0.0f},
        {900, 288, 1.0f},     {10, 14, std::nullopt}, {10, 8, std::nullopt}, {15, 15, 1.0f},
        {kNaN, 288, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = volumeForDrag(c.x, c.w);
        // This has to be an ASSERT: once both sides agree that there is a value, the expected one
        // can be dereferenced below.
        ASSERT_EQ(v.has_value(), c.volume.has_value()) << c.x << " " << c.w;
        if (v) {
            EXPECT_FLOAT_EQ(*v, *c.volume) << c.x << " " << c.w;
        }
    }
}

}  // namespace
}  // namespace panel
