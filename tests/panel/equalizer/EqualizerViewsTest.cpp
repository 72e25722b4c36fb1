// The equalizer card's widgets offscreen: the slider's layers at its values, its opacities, a drag
// through real mouse events with the detent, the preset button's hover style and the modifiers
// of its click, and row fades on the manual clock.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "app/panel/equalizer/EQButtons.h"
#include "app/panel/equalizer/EQSliderView.h"
#include "app/panel/views/SystemColors.h"
#include "platform/clock/Clock.h"
#include "tests/panel/equalizer/EqTestSupport.h"

namespace panel {
namespace {

// Widgets need the application object, so SetUp creates it before a test body builds any. The
// scoped clock puts the manual clock in place of the platform's, so animations move only when a
// test advances it. `clock_` must stay declared before `scoped_`, which is built on it.
class EqualizerViewsTest : public ::testing::Test {
protected:
    void SetUp() override { eqtest::application(); }
    std::int64_t now() const { return clock_.steadyNanos(); }
    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
};

using eqtest::drag;

TEST_F(EqualizerViewsTest, SliderLayersFollowTheValue) {
    EQSliderView slider(QRect(0, 0, 30, 80));
    // A reference, so the checks below see the layers as they are after each new value. Their
    // coordinates have y pointing up.
    const auto& l = slider.layers();
    EXPECT_EQ(l.track->frame(), (layers::Rect{{11.5, 8}, {7, 64}}));
    EXPECT_EQ(l.zeroLine->frame(), (layers::Rect{{8.5, 40}, {13, 1}}));
    EXPECT_EQ(l.thumb->frame(), (layers::Rect{{2, 32}, {26, 16}}));  // 0 dB: centred on y 40
    // The grip's frame is relative to the thumb: 4 + 18 + 4 fills its width of 26, and 7.5 + 1 +
    // 7.5 its height of 16.
    EXPECT_EQ(l.grip->frame(), (layers::Rect{{4, 7.5}, {18, 1}}));

    slider.setDoubleValue(6);  // y 56: the bar rises from the zero line, blue
    // The thumb is 16 high and centred on the value, so its frame starts at 56 − 8 = 48. The bar
    // covers the distance from the zero line, 56 − 40 = 16.
    EXPECT_EQ(l.thumb->frame(), (layers::Rect{{2, 48}, {26, 16}}));
    EXPECT_EQ(l.active->frame(), (layers::Rect{{11.5, 40}, {7, 16}}));
    EXPECT_EQ(l.active->gradient().colors, (std::vector<layers::Color>{colors::systemCyan, colors::systemBlue}));

    slider.setDoubleValue(-12);  // y 8: the bar hangs down to the bottom, orange to yellow
    EXPECT_EQ(l.thumb->frame(), (layers::Rect{{2, 0}, {26, 16}}));
    EXPECT_EQ(l.active->frame(), (layers::Rect{{11.5, 8}, {7, 32}}));
    EXPECT_EQ(l.active->gradient().colors, (std::vector<layers::Color>{colors::systemOrange, colors::systemYellow}));

    // The value is already −12 here, so setting it again must not write the frame even once more.
    const auto writes = l.thumb->writeCount(layers::Property::Frame);
    slider.setDoubleValue(-12);
    EXPECT_EQ(l.thumb->writeCount(layers::Property::Frame), writes) << "an unchanged value moves nothing";
    EXPECT_FALSE(slider.layer().isAnimating(now())) << "the slider never animates";
}

TEST_F(EqualizerViewsTest, SliderOpacityByEnabledAndMuted) {
    struct Case {
        bool enabled, muted;
        double base, active;
    };
    // Either condition alone dims the slider, and both together dim it no further. The bar starts
    // from 0.8 and not 1, yet ends at the same 0.3 as the other layers.
    const Case cases[] = {{true, false, 1.0, 0.8}, {false, false, 0.3, 0.3}, {true, true, 0.3, 0.3}, {false, true, 0.3, 0.3}};
    for (const Case& c : cases) {
        EQSliderView slider(QRect(0, 0, 30, 80));
        slider.setEnabled(c.enabled);
        slider.setMuted(c.muted);
        const auto& l = slider.layers();
        EXPECT_DOUBLE_EQ(l.track->opacity(), c.base) << c.enabled << c.muted;
        EXPECT_DOUBLE_EQ(l.thumb->opacity(), c.base) << c.enabled << c.muted;
        EXPECT_DOUBLE_EQ(l.zeroLine->opacity(), c.base) << c.enabled << c.muted;
        EXPECT_DOUBLE_EQ(l.active->opacity(), c.active) << c.enabled << c.muted;
    }
}

TEST_F(EqualizerViewsTest, SliderDragSendsEveryEventAndLandsOnTheDetent) {
    EQSliderView slider(QRect(0, 0, 30, 80));
    std::vector<double> sent;
    slider.setAction([&](EQSliderView& s) { sent.push_back(s.doubleValue()); });
    // Widget y is 80 − layer y: layer y 41 (0.375 dB), 56 (+6 dB), beyond the top, then 40.5.
    drag(slider, {{15, 39}, {15, 24}, {15, -30}, {15, 39.5}});
    // One press and three moves send four values; the release adds none.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_DOUBLE_EQ(sent[0], 0.375);
    EXPECT_DOUBLE_EQ(sent[1], 6);
    // Widget y −30 is layer y 110, far above the end of the travel at 72.
    EXPECT_DOUBLE_EQ(sent[2], 12) << "a drag beyond the end clamps";
    EXPECT_EQ(sent[3], 0.0) << "within 0.25 dB of the centre is exactly 0";
    EXPECT_FALSE(slider.isDragging());

    // A press on an unchanged value still sends; moves after the release send nothing.
    sent.clear();
    // A single point makes a press and a release without a move.
    drag(slider, {{15, 39.5}});
    EXPECT_EQ(sent, std::vector<double>{0.0});
    // No button is held in this event, so it is a hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(15, 10), slider.mapToGlobal(QPointF(15, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    EXPECT_EQ(sent.size(), 1u);

    // Setting the value from code sends nothing.
    slider.setDoubleValue(3);
    EXPECT_EQ(sent.size(), 1u);

    // The first pass disables the slider and leaves it unmuted; the second mutes it and leaves it
    // enabled. Each condition thus has to block the drag by itself.
    for (const bool disabledNotMuted : {true, false}) {
        sent.clear();
        slider.setEnabled(!disabledNotMuted);
        slider.setMuted(!disabledNotMuted);
        drag(slider, {{15, 10}, {15, 20}});
        EXPECT_TRUE(sent.empty()) << (disabledNotMuted ? "disabled" : "muted");
        // 3 is the value set from code above, so the drag neither sent anything nor moved the
        // slider.
        EXPECT_DOUBLE_EQ(slider.doubleValue(), 3);
        // Both states are put back so that the next pass tests only its own condition.
        slider.setEnabled(true);
        slider.setMuted(false);
    }
}

TEST_F(EqualizerViewsTest, PresetButtonHoverStyleAnimatesAndDisabledDropsIt) {
    EQPresetButton button;
    button.setText("BASS");
    button.resize(button.sizeHint());
    const auto& s = button.styleLayer();
    EXPECT_EQ(s.backgroundColor(), colors::systemBlue.withAlpha(0.3));
    EXPECT_EQ(s.borderColor(), colors::systemBlue.withAlpha(0.5));
    EXPECT_DOUBLE_EQ(s.shadowOpacity(), 0);
    EXPECT_DOUBLE_EQ(s.borderWidth(), 0.5);
    EXPECT_DOUBLE_EQ(s.cornerRadius(), 4);
    EXPECT_EQ(button.contentTint(), colors::systemBlue);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    // The layer's own values jump to the target at once; only the presented values travel there
    // over time. That is why the shadow reads 0.8 here and about 0.4 half way through.
    EXPECT_EQ(s.backgroundColor(), colors::systemBlue.withAlpha(0.6));
    EXPECT_EQ(s.borderColor(), colors::systemBlue.withAlpha(0.9));
    EXPECT_DOUBLE_EQ(s.shadowOpacity(), 0.8);
    EXPECT_TRUE(s.isAnimating(now()));
    clock_.advanceNanos(100 * 1'000'000);
    EXPECT_NEAR(s.presentationShadowOpacity(now()), 0.4, 0.05) << "half way through 0.2 s";
    // Together with the 100 ms above this is 201 ms, just past the end of the 0.2 s animation.
    clock_.advanceNanos(101 * 1'000'000);
    EXPECT_FALSE(s.isAnimating(now()));

    // No leave event comes first, so the button has to drop the hover style because it was
    // disabled.
    button.setEnabled(false);  // still under the pointer
    EXPECT_EQ(s.backgroundColor(), colors::systemBlue.withAlpha(0.3));
    EXPECT_DOUBLE_EQ(s.shadowOpacity(), 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QApplication::sendEvent(&button, &enter);
    EXPECT_DOUBLE_EQ(s.shadowOpacity(), 0) << "a disabled button does not light";
}

TEST_F(EqualizerViewsTest, PresetButtonKeepsTheModifiersOfItsClick) {
    EQPresetButton button;
    button.setText("USER");
    button.resize(40, 16);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    std::vector<bool> altAtClick;
    // The handler reads the modifiers while the signal is being delivered, so the button must have
    // stored them before it emits `clicked`.
    QObject::connect(&button, &QAbstractButton::clicked,
                     [&] { altAtClick.push_back(button.clickModifiers().testFlag(Qt::AltModifier)); });
    QTest::mouseClick(&button, Qt::LeftButton, Qt::AltModifier, QPoint(10, 8));
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
    QTest::mouseClick(&button, Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier, QPoint(10, 8));
    EXPECT_EQ(clicks.count(), 3);
    // The second click must read false, which shows that Alt from the first does not linger. In
    // the third, Shift beside Alt does not hide it.
    EXPECT_EQ(altAtClick, (std::vector<bool>{true, false, true}));
}

TEST_F(EqualizerViewsTest, TitleButtonGlowsOnlyWhileHoveredAndEnabled) {
    OptimizerTitleButton title;
    title.setText("OPTIMIZER");
    title.resize(title.sizeHint());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&title, &enter);
    EXPECT_DOUBLE_EQ(title.styleLayer().shadowOpacity(), 0.6);
    title.setEnabled(false);
    EXPECT_DOUBLE_EQ(title.styleLayer().shadowOpacity(), 0);
    // No new enter event is sent: the button remembers the hover while disabled and glows again
    // once enabled.
    title.setEnabled(true);
    EXPECT_DOUBLE_EQ(title.styleLayer().shadowOpacity(), 0.6) << "still under the pointer";
}

TEST_F(EqualizerViewsTest, RowFadeRunsOnThePlatformClock) {
    QWidget row;
    AlphaFade fade(&row);
    fade.setAlpha(0.3, 0.2);
    // `alpha` is the target and changes at once, while `presentedAlpha` is what the row shows.
    // Half way from 1.0 to 0.3 that is 0.65.
    EXPECT_DOUBLE_EQ(fade.alpha(), 0.3);
    EXPECT_DOUBLE_EQ(fade.presentedAlpha(), 1.0);
    clock_.advanceNanos(100 * 1'000'000);
    EXPECT_NEAR(fade.presentedAlpha(), 0.65, 0.05);
    // 250 ms in all, past the 0.2 s fade, so the presented value rests exactly on the target.
    clock_.advanceNanos(150 * 1'000'000);
    EXPECT_DOUBLE_EQ(fade.presentedAlpha(), 0.3);
    fade.setAlpha(1.0, 0);
    EXPECT_DOUBLE_EQ(fade.presentedAlpha(), 1.0) << "without a duration at once";
}

TEST_F(EqualizerViewsTest, BackgroundIsTintedAtTheBottomAndClearAtTheTop) {
    EQBackgroundView background;
    background.resize(288, 140);
    background.show();  // a hidden widget hears of its size only when shown
    const auto& g = background.gradientLayer();
    EXPECT_EQ(g.frame(), (layers::Rect{{0, 0}, {288, 140}}));
    // Asserted because the next lines index both colours.
    ASSERT_EQ(g.gradient().colors.size(), 2u);
    EXPECT_EQ(g.gradient().colors[0], colors::systemBlue.withAlpha(0.2));
    EXPECT_EQ(g.gradient().colors[1], colors::clear);
    EXPECT_EQ(g.gradient().startPoint, (layers::Point{0.5, 0}));  // the bottom edge (y up)
    EXPECT_DOUBLE_EQ(background.layer().cornerRadius(), 8);
    EXPECT_TRUE(background.layer().masksToBounds());
    EXPECT_DOUBLE_EQ(background.layer().borderWidth(), 1);
    EXPECT_EQ(background.layer().borderColor(), colors::labelColor.withAlpha(0.1));
    // It paints the gradient: a row near the bottom is bluer than one near the top.
    const QImage image = background.grab().toImage();
    // Image rows count downwards, so row 130 is near the bottom, where the tint is strongest.
    // Alpha is compared because the gradient runs from a 0.2 tint to clear.
    EXPECT_GT(image.pixelColor(144, 130).alpha(), image.pixelColor(144, 10).alpha());
}

}  // namespace
}  // namespace panel
