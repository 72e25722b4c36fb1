// The panel's views on the layer model: which layer writes a call causes (the change filters),
// the frames and opacities they reach, the LEDs' animations on the manual clock, the volume drag
// through real mouse events, and a screenshot of each view for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/panel/views/SystemColors.h"
#include "app/panel/views/TrafficLightButton.h"
#include "app/panel/views/ViewGeometry.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/clock/Clock.h"
#include "tests/support/QtApplication.h"
#include "tools/gallery/Screenshot.h"

namespace panel {
namespace {

using layers::Layer;
using layers::Property;

// Nanoseconds in a millisecond, because the manual clock is advanced in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

QApplication& application() { return testsupport::qtApplication(); }

// Only a failed save fails the test. The picture is not compared with anything, so a changed look
// passes here.
void screenshot(QWidget& w, const std::string& name) {
    EXPECT_TRUE(gallery::saveScreenshot(w, std::filesystem::path(QUORRA_SCREENSHOT_DIR) / (name + ".png"))) << name;
}

// Gives each test a QApplication before its body creates a widget, and a clock that moves only
// when the test advances it. clock_ has to be declared before scoped_, which is built from it and,
// as members are destroyed in reverse order, goes first.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    std::int64_t now() const { return clock_.steadyNanos(); }
    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
};

// Sums one property's writes over the bar layers and leaves the tracks out. The tests compare
// totals before and after a call to see how many bars it touched.
std::uint64_t barWrites(const SpectrumView& v, Property p) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < v.barCount(); ++i) n += v.barLayer(i).writeCount(p);
    return n;
}

// ---- SpectrumView ----

TEST_F(ViewsTest, SpectrumAppliesEveryBarFirstThenOnlyBarsThatMoved) {
    SpectrumView view(QRect(0, 0, 288, 32));
    std::vector<float> bands(20, 0.0f);
    view.setMagnitudes(bands.data(), bands.size());
    ASSERT_EQ(view.barCount(), 20u);
    EXPECT_EQ(view.layer().sublayers().size(), 40u);  // a track and a bar per band
    EXPECT_EQ(barWrites(view, Property::Transform), 20u + 20u);  // the initial 0.02, then every value
    for (std::size_t i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(view.barLayer(i).transform().y, 0.0);

    // The same values again differ by 0 from what is drawn, so the total stays at 40.
    view.setMagnitudes(bands.data(), bands.size());
    EXPECT_EQ(barWrites(view, Property::Transform), 40u);

    bands[3] = 0.009f;
    view.setMagnitudes(bands.data(), bands.size());
    EXPECT_EQ(barWrites(view, Property::Transform), 40u);
    // The filter compares with the value last drawn, not the one last passed. Band 3 is still
    // drawn at 0, so 0.01 is a full step; measured from the 0.009 that was dropped it would be
    // 0.001 and a slow rise could stay invisible.
    bands[3] = 0.01f;
    bands[7] = -0.3f;  // drawn as 0, which is where the bar is already
    view.setMagnitudes(bands.data(), bands.size());
    // Only band 3 adds a write. Band 7 is sanitised before it is compared, so -0.3 becomes 0 and
    // counts as no change.
    EXPECT_EQ(barWrites(view, Property::Transform), 41u);
    EXPECT_FLOAT_EQ(static_cast<float>(view.barLayer(3).transform().y), 0.01f);

    // Values from another process: garbage never draws outside the strip.
    bands[0] = std::numeric_limits<float>::quiet_NaN();
    bands[1] = std::numeric_limits<float>::infinity();
    bands[2] = 40.0f;
    view.setMagnitudes(bands.data(), bands.size());
    // The two non-finite values read as 0 and 40 is cut to 1, a full bar.
    EXPECT_DOUBLE_EQ(view.barLayer(0).transform().y, 0.0);
    EXPECT_DOUBLE_EQ(view.barLayer(1).transform().y, 0.0);
    EXPECT_DOUBLE_EQ(view.barLayer(2).transform().y, 1.0);
    EXPECT_FALSE(view.layer().isAnimating(now()));  // bars never animate
}

TEST_F(ViewsTest, SpectrumBarsAreLaidOutOncePerCount) {
    SpectrumView view(QRect(0, 0, 288, 32));
    const std::vector<float> bands(20, 0.5f);
    view.setMagnitudes(bands.data(), 20);
    // This reference is used only while the count stays at 20. After the calls that may rebuild
    // the bars, the layers are fetched again.
    const Layer& bar = view.barLayer(5);
    const double w = (288.0 - 42.0) / 20.0;
    // With a bar width of 12.3 this is 2 + 5 * 14.3 = 73.5.
    EXPECT_DOUBLE_EQ(bar.frame().origin.x, 2 + 5 * (w + 2));
    EXPECT_DOUBLE_EQ(bar.frame().size.height, 32);
    EXPECT_DOUBLE_EQ(bar.cornerRadius(), w / 2);
    EXPECT_EQ(bar.anchorPoint(), (layers::Point{0.5, 0}));  // grows from its foot
    EXPECT_EQ(view.trackLayer(5).frame(), bar.frame());

    view.resize(200, 32);  // a later size change leaves existing bars where they are
    view.setMagnitudes(bands.data(), 20);
    // Still 73.5. A layout for 200 points would have put this bar at 2 + 5 * 9.9 = 51.5.
    EXPECT_DOUBLE_EQ(view.barLayer(5).frame().origin.x, 2 + 5 * (w + 2));

    const std::vector<float> five(5, 0.5f);
    view.setMagnitudes(five.data(), 5);  // a new count rebuilds at the current width
    EXPECT_EQ(view.barCount(), 5u);
    // Five bars have six gaps of 2 points, so each is (200 - 12) / 5 = 37.6 wide. The 200 comes
    // from the earlier resize, which takes effect only now.
    EXPECT_DOUBLE_EQ(view.barLayer(0).frame().size.width, (200.0 - 12.0) / 5.0);
    EXPECT_DOUBLE_EQ(view.barLayer(4).transform().y, 0.5);  // every rebuilt bar applied

    // A null pointer goes with a count of zero: there is nothing to read, and both the bars and
    // their tracks are removed.
    view.setMagnitudes(nullptr, 0);
    EXPECT_EQ(view.barCount(), 0u);
    EXPECT_TRUE(view.layer().sublayers().empty());
}

TEST_F(ViewsTest, SpectrumOpacityFollowsEnabledAndMutedAndDisabledShowsTheIdleShape) {
    SpectrumView view(QRect(0, 0, 288, 32));
    std::vector<float> bands(20, 0.7f);
    view.setMagnitudes(bands.data(), 20);
    EXPECT_DOUBLE_EQ(view.barLayer(0).opacity(), 1.0);

    // Disabling draws the idle shape at once, over the 0.7 that was there, without waiting for a
    // call with new magnitudes.
    view.setEnabled(false);
    const auto& idle = spectrumIdleShape();
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_DOUBLE_EQ(view.barLayer(i).opacity(), 0.4) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(view.barLayer(i).transform().y), idle[i]) << i;
        EXPECT_DOUBLE_EQ(view.trackLayer(i).opacity(), 1.0) << i;  // tracks keep theirs
    }
    screenshot(view, "spectrum-disabled");

    view.setMuted(true);
    // Disabled outranks muted: the opacity stays at 0.4, and the muted 0.2 appears only once the
    // strip is enabled again.
    EXPECT_DOUBLE_EQ(view.barLayer(0).opacity(), 0.4);
    view.setEnabled(true);
    EXPECT_DOUBLE_EQ(view.barLayer(0).opacity(), 0.2);
    const std::uint64_t writes = barWrites(view, Property::Opacity);
    view.setMuted(true);  // unchanged: no work
    EXPECT_EQ(barWrites(view, Property::Opacity), writes);
    // These are the same 0.7 values as before the strip was disabled. They must still be drawn, so
    // drawing the idle shape may not leave the filter believing that 0.7 is on screen.
    view.setMagnitudes(bands.data(), 20);  // real data replaces the idle shape
    EXPECT_FLOAT_EQ(static_cast<float>(view.barLayer(0).transform().y), 0.7f);
    view.setMuted(false);
    EXPECT_DOUBLE_EQ(view.barLayer(0).opacity(), 1.0);
    EXPECT_FALSE(view.layer().isAnimating(now()));
    screenshot(view, "spectrum-live");
}

TEST_F(ViewsTest, BarsGrowUpFromTheirFootCyanBelowAndBlueAbove) {
    SpectrumView view(QRect(0, 0, 288, 32));
    std::vector<float> bands(20, 0.0f);
    bands[0] = 0.5f;
    bands[1] = 1.0f;
    view.setMagnitudes(bands.data(), 20);
    const QImage img = view.grab().toImage();
    // Gives the pixel column in the middle of a bar, away from its rounded sides: bar 0 runs from
    // 2 to 14.3, so column 8.
    const auto centre = [&](std::size_t i) {
        const layers::Rect f = view.barLayer(i).frame();
        return static_cast<int>(f.origin.x + f.size.width / 2);
    };
    // Band 2 is at 0, so its column shows the bare track, the reference colour for the pixels
    // below.
    const QColor track = img.pixelColor(centre(2), 16);
    // Band 0 fills its lower half only: the widget's y grows downwards, the layers' upwards.
    EXPECT_GT(img.pixelColor(centre(0), 28).blue(), track.blue() + 100);
    // Half of 32 points fills widget rows 16 to 31, so row 28 lies in the bar and row 4 above it
    // still shows the track.
    EXPECT_EQ(img.pixelColor(centre(0), 4), track);
    // A full bar: cyan (more green) at its foot, blue at its top.
    const QColor foot = img.pixelColor(centre(1), 29), top = img.pixelColor(centre(1), 3);
    EXPECT_GT(foot.green(), top.green() + 40);
    EXPECT_GT(top.blue(), 200);
}

TEST_F(ViewsTest, SpectrumClickCallsItsHandlerOnlyWhenSet) {
    SpectrumView view(QRect(0, 0, 288, 32));
    // One event on the stack can serve both sends because sendEvent delivers it before returning
    // and does not take ownership.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &press);  // nobody listens yet: nothing happens
    int clicks = 0;
    view.setOnClicked([&] { ++clicks; });
    view.setEnabled(false);  // a disabled strip still takes the click that enables it
    QApplication::sendEvent(&view, &press);
    // The first press came before the handler was set and is not made up for later, so only the
    // second counts.
    EXPECT_EQ(clicks, 1);
}

// ---- LevelMeterView ----

struct MeterWrites {
    std::uint64_t frames = 0, opacities = 0;
};

// Frames are counted on the view's sublayers and one level below them, opacities only on the
// direct sublayers. The thumb's indicator therefore adds to the frame total but not to the opacity
// total.
MeterWrites meterWrites(const LevelMeterView& v) {
    MeterWrites w;
    for (const auto& l : v.layer().sublayers()) {
        w.frames += l->writeCount(Property::Frame);
        w.opacities += l->writeCount(Property::Opacity);
        for (const auto& s : l->sublayers()) w.frames += s->writeCount(Property::Frame);
    }
    return w;
}

// Allows a tiny difference, as the positions come from float levels multiplied in double.
void expectFrame(const Layer& l, double x, double y, double w, double h) {
    EXPECT_NEAR(l.frame().origin.x, x, 1e-9);
    EXPECT_NEAR(l.frame().origin.y, y, 1e-9);
    EXPECT_NEAR(l.frame().size.width, w, 1e-9);
    EXPECT_NEAR(l.frame().size.height, h, 1e-9);
}

TEST_F(ViewsTest, MeterLayersOfA288By20Meter) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    const auto& l = view.layers();
    // The thumb's indicator is not among these 13, since it sits inside the thumb's layer.
    EXPECT_EQ(view.layer().sublayers().size(), 13u);
    EXPECT_EQ(view.layer().sublayers().front().get(), l.rootBg);
    EXPECT_EQ(view.layer().sublayers().back().get(), l.volumeThumb);  // the thumb is on top
    EXPECT_DOUBLE_EQ(view.layer().cornerRadius(), 4);
    EXPECT_FLOAT_EQ(view.systemVolume(), 1.0f);
    expectFrame(*l.rootBg, 6, 4, 280, 12);
    expectFrame(*l.topBg, 6, 11, 280, 3);
    expectFrame(*l.bottomBg, 6, 6, 280, 3);
    expectFrame(*l.topClip, 280, 11, 6, 3);
    expectFrame(*l.bottomClip, 280, 6, 6, 3);
    // A new meter stands at full volume, which puts the thumb at the right end of its travel.
    expectFrame(*l.volumeThumb, 274, 0, 12, 20);
    // Measured from the thumb's own origin, so it stays at 5.5 wherever the thumb goes. The volume
    // line below is a layer of the view and has to move by itself.
    expectFrame(*l.volumeThumbIndicator, 5.5, 4, 1, 12);
    expectFrame(*l.volumeLine, 279.5, 4, 1, 12);
    EXPECT_DOUBLE_EQ(l.topClip->opacity(), 0);

    view.setSystemVolume(0.0f);
    expectFrame(*l.volumeThumb, 0, 0, 12, 20);
    // The arguments are left peak, right peak, left RMS, right RMS. On 280 points they give 140,
    // 70 and 70, and the right RMS of 1.5 stops at the full 280.
    view.setLevelsWithPeakL(0.5f, 0.25f, 0.25f, 1.5f);
    expectFrame(*l.topPeak, 6, 11, 140, 3);
    expectFrame(*l.bottomPeak, 6, 6, 70, 3);
    expectFrame(*l.topRms, 6, 11, 70, 3);
    expectFrame(*l.bottomRms, 6, 6, 280, 3);
    // The hold takes over a higher peak in the same redraw, so its mark is already at 6 + 0.5 *
    // 280.
    expectFrame(*l.topHold, 146, 11, 1, 3);
    view.setClippedL(true, false);
    EXPECT_DOUBLE_EQ(l.topClip->opacity(), 1);
    EXPECT_DOUBLE_EQ(l.bottomClip->opacity(), 0);
    EXPECT_FALSE(view.layer().isAnimating(now()));
    screenshot(view, "meter-288x20");
}

TEST_F(ViewsTest, MeterTakesALevelFrom0_0015AndAFrameFrom0_05Points) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    // The peaks stay at 0 throughout, so no hold is falling and the frame counts below reflect the
    // RMS bar alone.
    view.setLevelsWithPeakL(0, 0, 0.5f, 0);
    const float rms = view.rmsL();
    MeterWrites before = meterWrites(view);
    view.setLevelsWithPeakL(0, 0, 0.501f, 0);  // below the level threshold: not stored, no redraw
    EXPECT_FLOAT_EQ(view.rmsL(), rms);
    EXPECT_EQ(meterWrites(view).frames, before.frames);

    view.setLevelsWithPeakL(0, 0, 0.5 + 0.00017f * 10, 0);  // stored; 0.476 points moves the bar
    EXPECT_FLOAT_EQ(view.rmsL(), 0.5f + 0.0017f);
    // Exactly one frame is written, that of the left RMS bar; the others come out where they were
    // and the frame filter drops them.
    EXPECT_EQ(meterWrites(view).frames, before.frames + 1);

    // A level change whose bar moves less than 0.05 points is stored but assigns no frame.
    LevelMeterView narrow(QRect(0, 0, 20, 20));  // M = 12: 0.002 moves 0.024 points
    narrow.setLevelsWithPeakL(0, 0, 0.3f, 0);
    before = meterWrites(narrow);
    narrow.setLevelsWithPeakL(0, 0, 0.302f, 0);
    EXPECT_FLOAT_EQ(narrow.rmsL(), 0.302f);
    EXPECT_EQ(meterWrites(narrow).frames, before.frames);

    // The volume has the same 0.0015 threshold; a redraw with nothing moved writes nothing.
    before = meterWrites(view);
    view.setSystemVolume(1.0f - 0.001f);
    EXPECT_FLOAT_EQ(view.systemVolume(), 1.0f);
    view.setSystemVolume(0.5f);
    // The indicator adds no third write although it is counted too, because its frame inside the
    // thumb does not change.
    EXPECT_EQ(meterWrites(view).frames, before.frames + 2);  // thumb and volume line
    EXPECT_EQ(meterWrites(view).opacities, before.opacities);
    // This call redraws without any level threshold in front of it, so the unchanged total is the
    // work of the frame filter alone.
    view.applyLevelsToLayers();
    EXPECT_EQ(meterWrites(view).frames, before.frames + 2);
}

TEST_F(ViewsTest, MeterSanitisesForeignLevels) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Real levels go in first, so that the zeros below show the bad values were stored as 0 and
    // not merely ignored.
    view.setLevelsWithPeakL(0.5f, 0.5f, 0.5f, 0.5f);
    view.setLevelsWithPeakL(nan, inf, -inf, nan);
    EXPECT_EQ(view.peakL(), 0.0f);
    EXPECT_EQ(view.peakR(), 0.0f);
    EXPECT_EQ(view.rmsL(), 0.0f);
    EXPECT_EQ(view.rmsR(), 0.0f);
    // The volume started at 1, so a NaN moves it to 0 instead of leaving it alone.
    view.setSystemVolume(nan);
    EXPECT_EQ(view.systemVolume(), 0.0f);
    view.setPeakL(inf);
    EXPECT_EQ(view.peakL(), 0.0f);
    view.setRmsR(0.25f);  // the single setters store without a threshold
    view.setRmsR(0.2501f);
    EXPECT_FLOAT_EQ(view.rmsR(), 0.2501f);
    const auto& l = view.layers();
    // A NaN that got past the setters would spread through the multiplication into an origin or a
    // width, so the frames are checked as well as the stored levels.
    for (const Layer* layer : {l.topPeak, l.bottomPeak, l.topRms, l.topHold, l.volumeThumb})
        EXPECT_TRUE(std::isfinite(layer->frame().origin.x) && std::isfinite(layer->frame().size.width));
}

TEST_F(ViewsTest, MeterHoldFallsPerRedrawUntilItIsAtMost0_001) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    // The first redraw lifts both holds from 0 to the peak of 1, where the fall starts.
    view.setLevelsWithPeakL(1, 1, 0, 0);
    EXPECT_FLOAT_EQ(view.maxPeakL(), 1.0f);
    int redraws = 0;
    float expected = 1.0f;
    // A thousand rounds are more than twice the 458 the fall takes, so the loop also covers the
    // time when the hold rests.
    for (int i = 0; i < 1000; ++i) {
        const float before = view.maxPeakL();
        // Only the first round changes a level. After that the input is all zeros, and what keeps
        // the meter redrawing is the hold, which loses 1.5 percent each time.
        view.setLevelsWithPeakL(0, 0, 0, 0);
        if (view.maxPeakL() != before) {
            ++redraws;
            expected *= 0.985f;
            // The expected value is built by the same repeated float multiplication, since a power
            // worked out in one go would round differently. Stopping at the first mismatch names
            // the round where the fall went wrong.
            ASSERT_FLOAT_EQ(view.maxPeakL(), expected) << i;
        }
    }
    // 0.985^n <= 0.001 first at n = 458; the hold then rests and the meter stops redrawing.
    EXPECT_EQ(redraws, static_cast<int>(std::ceil(std::log(0.001) / std::log(0.985))));
    EXPECT_LE(view.maxPeakL(), 0.001f);
    // Together with the line above this pins the resting place: one step earlier the hold was
    // still above 0.001, so it stopped at the first value that was not.
    EXPECT_GT(view.maxPeakL(), 0.001f * 0.985f);
    EXPECT_FLOAT_EQ(view.maxPeakR(), view.maxPeakL());
    // The mark follows the hold to within the 0.05-point frame filter.
    EXPECT_NEAR(view.layers().topHold->frame().origin.x, 6 + 280 * view.maxPeakL(), 0.05);
}

TEST_F(ViewsTest, MeterOpacitiesForEnabledMutedAndDisabled) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    const auto& l = view.layers();
    struct Case {
        bool enabled, muted;
        double bars, thumb, indicator;
        layers::Color indicatorColor;
    } cases[] = {
        {true, false, 1.0, 0.8, 1.0, colors::white.withAlpha(0.3)},
        {true, true, 0.2, 0.2, 0.4, colors::systemRed},
        {false, false, 0.2, 0.2, 0.4, colors::white.withAlpha(0.3)},
        {false, true, 0.2, 0.2, 0.4, colors::systemRed},
    };
    // All four cases run on one view, so each also checks the change from the state before it.
    // Either being disabled or being muted dims the layers, with no further dimming for both,
    // while the indicator's colour depends on muted alone.
    for (const auto& c : cases) {
        view.setEnabled(c.enabled);
        view.setMuted(c.muted);
        for (const Layer* bar : {l.topRms, l.bottomRms, l.topPeak, l.bottomPeak, l.topHold, l.bottomHold})
            EXPECT_DOUBLE_EQ(bar->opacity(), c.bars) << c.enabled << c.muted;
        EXPECT_DOUBLE_EQ(l.volumeThumb->opacity(), c.thumb);
        EXPECT_DOUBLE_EQ(l.volumeLine->opacity(), c.thumb);
        EXPECT_DOUBLE_EQ(l.volumeThumbIndicator->opacity(), c.indicator);
        EXPECT_EQ(l.volumeThumbIndicator->backgroundColor(), c.indicatorColor);
    }
    // The last case leaves the view disabled and muted, so the two setters below repeat its state
    // and must not write.
    const MeterWrites before = meterWrites(view);
    view.setMuted(true);
    view.setEnabled(false);  // both unchanged
    EXPECT_EQ(meterWrites(view).opacities, before.opacities);
    screenshot(view, "meter-muted-disabled");
}

TEST_F(ViewsTest, MeterOfEightPointsOrLessDrawsNothing) {
    LevelMeterView view(QRect(0, 0, 8, 20));
    const auto before = meterWrites(view);
    view.setLevelsWithPeakL(1, 1, 1, 1);
    // A width of 8 leaves no points for the bars, so there are no frames to assign even though the
    // levels are at full.
    EXPECT_EQ(meterWrites(view).frames, before.frames);
    EXPECT_EQ(view.maxPeakL(), 0.0f);  // no redraw, so no hold either
}

// Takes y measured upwards, as the layers do, and turns it into the widget's downward y. As in Qt,
// a move names no button as its cause but reports the left one as held, and a release reports none
// held any more. Sending straight to the widget also delivers positions outside it, as happens
// during a real drag.
void mouse(QWidget& w, QEvent::Type type, double x, double yUp) {
    const QPointF p(x, w.height() - yUp);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w.mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

TEST_F(ViewsTest, VolumeDragStartsOnTheThumbAndClampsOutsideTheView) {
    LevelMeterView view(QRect(0, 0, 288, 20));
    std::vector<float> reported;
    view.setSystemVolume(0.5f);  // thumb at x 137..149
    mouse(view, QEvent::MouseButtonPress, 120, 10);  // beside the thumb
    EXPECT_FALSE(view.isDragging());
    // The button counts as held here, but a press that missed the thumb starts no drag, so the
    // move must not change the volume.
    mouse(view, QEvent::MouseMove, 200, 10);
    EXPECT_FLOAT_EQ(view.systemVolume(), 0.5f);

    mouse(view, QEvent::MouseButtonPress, 140, 10);  // no action yet: the thumb moves, nobody told
    EXPECT_TRUE(view.isDragging());
    // The thumb's centre jumps to the pointer instead of keeping the distance at which it was
    // gripped: (140 - 6) / 274 is about 0.489, just under the 0.5 before.
    EXPECT_FLOAT_EQ(view.systemVolume(), (140.0f - 6.0f) / 274.0f);
    view.setAction([&](LevelMeterView& v) { reported.push_back(v.systemVolume()); });
    // The reverse of the drag formula: this x lies a quarter of the way along the 274 points of
    // travel, so the volume is 0.25.
    mouse(view, QEvent::MouseMove, 6 + 0.25 * 274, 10);
    // A y of 30 in a view 20 high arrives as -10 in the widget. The drag goes on regardless and
    // only x counts, here cut to the right end.
    mouse(view, QEvent::MouseMove, 500, 30);  // past the right end and above the view
    EXPECT_FLOAT_EQ(view.systemVolume(), 1.0f);
    EXPECT_NEAR(view.layers().volumeThumb->frame().origin.x, 274, 1e-9);
    mouse(view, QEvent::MouseMove, -40, 10);
    // One report per move after the action was set; the press before it is not among them, and the
    // checks below show that neither the release nor a later move adds one.
    EXPECT_EQ(reported, (std::vector<float>{0.25f, 1.0f, 0.0f}));
    mouse(view, QEvent::MouseButtonRelease, -40, 10);
    EXPECT_FALSE(view.isDragging());
    mouse(view, QEvent::MouseMove, 100, 10);
    EXPECT_EQ(reported.size(), 3u);

    view.setEnabled(false);  // a disabled meter ignores the thumb
    // The drag ended at volume 0, so the thumb covers x 0 to 12 and this press lands on it. Only
    // the disabled state keeps it from starting a drag.
    mouse(view, QEvent::MouseButtonPress, 3, 10);
    EXPECT_FALSE(view.isDragging());

    LevelMeterView tiny(QRect(0, 0, 14, 20));  // too narrow for a drag to mean anything
    tiny.setAction([&](LevelMeterView& v) { reported.push_back(v.systemVolume()); });
    mouse(tiny, QEvent::MouseButtonPress, 4, 10);
    EXPECT_TRUE(tiny.isDragging());
    // At width 14 the travel is 14 - 14 = 0 and the position maps to no volume. The press still
    // grabs the thumb, but the volume stays at 1 and the action is not called.
    EXPECT_FLOAT_EQ(tiny.systemVolume(), 1.0f);
    EXPECT_EQ(reported.size(), 3u);
}

// ---- LEDs ----

TEST_F(ViewsTest, LockLedAnimatesOnceForTheSameStateAndIdleStatesLookAlike) {
    LockLedView led(QRect(0, 0, 10, 6));
    const Layer& l = led.layer();
    // -1 is the state before anything has been set.
    EXPECT_EQ(led.state(), -1);
    EXPECT_EQ(l.animationsStarted(), 0u);  // the first look is not animated
    EXPECT_DOUBLE_EQ(l.cornerRadius(), 2);
    EXPECT_EQ(l.backgroundColor(), colors::secondaryLabelColor);
    EXPECT_DOUBLE_EQ(l.shadowOpacity(), 0);

    led.setState(LockLedView::kLocked);
    // Both counts are taken after the first change, so that the same state set again can be shown
    // to start no animation and write no colour.
    const std::uint64_t animations = l.animationsStarted();
    const std::uint64_t colourWrites = l.writeCount(Property::BackgroundColor);
    EXPECT_GT(animations, 0u);
    led.setState(LockLedView::kLocked);
    EXPECT_EQ(l.animationsStarted(), animations);
    EXPECT_EQ(l.writeCount(Property::BackgroundColor), colourWrites);
    // The layer's own values are at their target as soon as the state is set. Only the
    // presentation values, read for a given time, follow the fade.
    EXPECT_EQ(l.backgroundColor(), colors::systemGreen);
    EXPECT_EQ(l.shadowColor(), colors::systemGreen);
    EXPECT_DOUBLE_EQ(l.shadowOpacity(), 0.9);
    EXPECT_DOUBLE_EQ(l.shadowRadius(), 4);
    EXPECT_EQ(l.shadowOffset(), (layers::Point{0, 0}));
    // Half of the 250 ms fade. The second half further down ends it exactly, and at that instant
    // the layer no longer counts as animating.
    clock_.advanceNanos(125 * kMs);
    EXPECT_TRUE(l.isAnimating(now()));
    const layers::Color midway = l.presentationBackgroundColor(now());
    // Half-way through the fade the red lies strictly between grey's and green's.
    EXPECT_GT(midway.r, colors::systemGreen.r + 0.1);
    EXPECT_LT(midway.r, colors::secondaryLabelColor.r - 0.1);
    clock_.advanceNanos(125 * kMs);
    EXPECT_FALSE(l.isAnimating(now()));
    EXPECT_EQ(l.presentationBackgroundColor(now()), colors::systemGreen);

    led.setState(LockLedView::kSyncing);
    EXPECT_EQ(l.backgroundColor(), colors::systemOrange);
    EXPECT_DOUBLE_EQ(l.shadowOpacity(), 0.9);

    // This LED keeps its initial state and serves as the model for what state 0 must look like.
    LockLedView minusOne(QRect(0, 0, 10, 6));
    LockLedView zero(QRect(0, 0, 10, 6));
    zero.setState(0);
    EXPECT_EQ(zero.layer().backgroundColor(), minusOne.layer().backgroundColor());
    EXPECT_EQ(zero.layer().shadowOpacity(), minusOne.layer().shadowOpacity());
    // Longer than the 250 ms fade, so an animation started by setting state 0 would be over before
    // the pictures are compared.
    clock_.advanceNanos(300 * kMs);
    EXPECT_EQ(zero.grab().toImage(), minusOne.grab().toImage());
    zero.setState(7);  // any other value is idle too
    EXPECT_EQ(zero.layer().backgroundColor(), colors::secondaryLabelColor);
}

TEST_F(ViewsTest, AnLedsGlowIsDrawnAroundItsFrame) {
    LockLedView led(QRect(40, 20, 10, 6));
    // The LED is given the frame it should appear in, but the widget is larger by the overhang on
    // each side to leave room for the glow. viewFrame() returns the given frame and geometry() the
    // enlarged one, while the layer's frame starts at 0, 0.
    EXPECT_EQ(led.viewFrame(), QRect(40, 20, 10, 6));
    EXPECT_EQ(led.layer().frame(), (layers::Rect{{0, 0}, {10, 6}}));
    EXPECT_EQ(led.geometry(), QRect(40 - kGlowOverhang, 20 - kGlowOverhang, 10 + 2 * kGlowOverhang, 6 + 2 * kGlowOverhang));

    // Two points left of the LED: nothing while idle, the green glow once locked.
    const QPoint beside(kGlowOverhang - 2, kGlowOverhang + 3);
    const QPoint inside(kGlowOverhang + 5, kGlowOverhang + 3);
    QImage idle = led.grab().toImage();
    EXPECT_EQ(qAlpha(idle.pixel(beside)), 0);
    led.setState(LockLedView::kLocked);
    // The glow fades in over 250 ms, so the picture is taken only after that.
    clock_.advanceNanos(300 * kMs);
    QImage locked = led.grab().toImage();
    EXPECT_GT(qAlpha(locked.pixel(beside)), 20);
    EXPECT_GT(qGreen(locked.pixel(beside)), qRed(locked.pixel(beside)));
    EXPECT_EQ(locked.pixelColor(inside).alpha(), 255);

    // At a pixel ratio of 2 the glow still sits evenly around the LED.
    QPixmap sharp(led.size() * 2);
    sharp.setDevicePixelRatio(2);
    sharp.fill(Qt::transparent);
    led.render(&sharp);
    const QImage img = sharp.toImage();
    const int y = 2 * (kGlowOverhang + 3);
    // Walks the 8 pixels, 4 points, directly left of the LED and compares each with its mirror
    // image on the other side. The tolerance of 3 alpha steps leaves room for rounding in the
    // blur.
    for (int x = 2 * (kGlowOverhang - 4); x < 2 * kGlowOverhang; ++x) {
        const int mirrored = img.width() - 1 - x;
        EXPECT_NEAR(qAlpha(img.pixel(x, y)), qAlpha(img.pixel(mirrored, y)), 3) << x;
        EXPECT_NEAR(qAlpha(img.pixel(y / 2, x)), qAlpha(img.pixel(y / 2, img.height() - 1 - x)), 3) << x;
    }
    // Three pixels are 1.5 points outside the LED. This rules out passing the symmetry checks with
    // no glow at all.
    EXPECT_GT(qAlpha(img.pixel(2 * kGlowOverhang - 3, y)), 20);
    screenshot(led, "lock-led-locked");
}

TEST_F(ViewsTest, ClipLedLightsQuicklyAndFadesSlowly) {
    ClipLedView led(QRect(0, 0, 4, 4));
    const Layer& l = led.layer();
    EXPECT_EQ(l.backgroundColor(), colors::secondaryLabelColor.withAlpha(0.2));
    EXPECT_DOUBLE_EQ(l.cornerRadius(), 0);
    led.setActive(true);
    EXPECT_EQ(l.backgroundColor(), colors::systemRed);
    EXPECT_DOUBLE_EQ(l.shadowOpacity(), 0.8);
    EXPECT_DOUBLE_EQ(l.shadowRadius(), 3);
    // The animation ends at exactly 50 ms; the way back takes 400 ms, eight times as long.
    clock_.advanceNanos(50 * kMs);
    EXPECT_FALSE(l.isAnimating(now()));  // lit within 0.05 s

    // Counts writes of all properties, so setting the same state again may not touch the layer in
    // any way.
    const std::uint64_t writes = l.totalWriteCount();
    led.setActive(true);
    EXPECT_EQ(l.totalWriteCount(), writes);

    led.setActive(false);
    clock_.advanceNanos(300 * kMs);
    EXPECT_TRUE(l.isAnimating(now()));  // still fading after 0.3 s
    EXPECT_GT(l.presentationShadowOpacity(now()), 0.0);
    // 300 + 100 = 400 ms, the end of the slow fade, where the glow is gone and the faint grey is
    // back.
    clock_.advanceNanos(100 * kMs);
    EXPECT_FALSE(l.isAnimating(now()));
    EXPECT_DOUBLE_EQ(l.presentationShadowOpacity(now()), 0.0);
    EXPECT_EQ(l.presentationBackgroundColor(now()), colors::secondaryLabelColor.withAlpha(0.2));
}

// ---- TrafficLightButton ----

TEST_F(ViewsTest, CloseButtonShowsItsCrossWhileThePointerIsOverIt) {
    TrafficLightButton button(QRect(0, 0, 14, 14));
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(button.symbol(), Symbol::CircleFill);
    EXPECT_STREQ(symbolName(button.symbol()), "circle.fill");
    // The look without the pointer, kept to show that hovering changes the pixels and that leaving
    // restores them exactly.
    const QImage plain = button.grab().toImage();

    // The hover is made by sending the event, so the result does not depend on where the machine's
    // pointer is. The three points are the local, scene and global position.
    QEnterEvent enter(QPointF(7, 7), QPointF(7, 7), QPointF(7, 7));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.symbol(), Symbol::XmarkCircleFill);
    EXPECT_STREQ(symbolName(button.symbol()), "xmark.circle.fill");
    EXPECT_NE(button.grab().toImage(), plain);
    screenshot(button, "close-button-hover");

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.symbol(), Symbol::CircleFill);
    EXPECT_EQ(button.grab().toImage(), plain);

    // Goes through QAbstractButton's own click, which emits the signal without any mouse event or
    // hover.
    button.click();
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace panel
