/*
 * Draws a vertical slider from layers and turns mouse positions into values. The constructor sets
 * the frame, creates the layers and then lays them out; from then on, setters move or dim the
 * existing layers with animations off. Mouse input goes through updateValueWithLocation, which
 * sets the value and then calls the action, while a value set from code moves the thumb without
 * calling it. The mapping between value and position is left to the eq functions, and minValue_
 * and maxValue_ are passed to both directions.
 */
#include "app/panel/equalizer/EQSliderView.h"

#include <QMouseEvent>

#include "app/panel/equalizer/EqualizerRules.h"
#include "app/panel/views/SystemColors.h"

namespace panel {

using layers::Transaction;

namespace {
constexpr double kTrackWidth = 7;
constexpr double kZeroLineWidth = 13;
constexpr double kThumbWidth = 26;
constexpr double kThumbHeight = 16;

void withoutActions(const std::function<void()>& change) {
    Transaction tx;
    // The thumb has to stay under the pointer during a drag, so changes apply at once.
    // updatePositions and updateOpacity open no transaction themselves and rely on their callers
    // for this.
    Transaction::setDisableActions(true);
    change();
}
}  // namespace

EQSliderView::EQSliderView(const QRect& frame, QWidget* parent) : LayerView(parent) {
    setViewFrame(frame);
    setupLayers();
    layoutLayers();
}

void EQSliderView::setupLayers() {
    withoutActions([&] {
        layer().setBackgroundColor(colors::clear);
        layers_.track = layer().addSublayer();
        layers_.track->setBackgroundColor(colors::white.withAlpha(0.1));
        // Half of kTrackWidth, which makes the ends of the track round; the active part uses the
        // same radius.
        layers_.track->setCornerRadius(3.5);
        layers_.track->setMasksToBounds(true);

        layers_.zeroLine = layer().addSublayer();
        layers_.zeroLine->setBackgroundColor(colors::white.withAlpha(0.25));

        layers_.active = layer().addSublayer();
        layers_.active->setCornerRadius(3.5);
        layers_.active->setOpacity(0.8);

        layers_.thumb = layer().addSublayer();
        layers_.thumb->setBackgroundColor(colors::white.withAlpha(0.1));
        layers_.thumb->setBorderWidth(1);
        layers_.thumb->setBorderColor(colors::white.withAlpha(0.2));
        layers_.thumb->setCornerRadius(5);
        layers_.thumb->setShadowColor(colors::black);
        layers_.thumb->setShadowOpacity(0.2);
        layers_.thumb->setShadowOffset({0, 1});
        layers_.thumb->setShadowRadius(1.5);
        layers_.grip = layers_.thumb->addSublayer();
        // In the thumb's own coordinates: 4 + 18 + 4 fills its width of 26 and 7.5 + 1 + 7.5 its
        // height of 16. A new thumb size needs a new grip frame.
        layers_.grip->setFrame({{4, 7.5}, {18, 1}});
        layers_.grip->setBackgroundColor(colors::white.withAlpha(0.3));
    });
}

void EQSliderView::resizeEvent(QResizeEvent* event) {
    LayerView::resizeEvent(event);
    layoutLayers();
}

void EQSliderView::layoutLayers() {
    // track is the first layer made, so it stands for the whole set.
    if (layers_.track == nullptr) return;  // a resize before the layers exist
    withoutActions([&] {
        updateOpacity();
        const double w = layer().frame().size.width;
        const double h = layer().frame().size.height;
        layers_.track->setFrame({{(w - kTrackWidth) / 2, eq::kSliderInset}, {kTrackWidth, h - 2 * eq::kSliderInset}});
        // The inset cancels out, which puts the line at half the height, for example at 60 of 120.
        // The place does not depend on the minimum or maximum, so the range is taken to be
        // symmetrical about zero.
        layers_.zeroLine->setFrame({{(w - kZeroLineWidth) / 2, (h - 2 * eq::kSliderInset) / 2 + eq::kSliderInset},
                                    {kZeroLineWidth, 1}});
        updatePositions();
    });
}

void EQSliderView::updatePositions() {
    const double w = layer().frame().size.width;
    const double h = layer().frame().size.height;
    const double y = eq::thumbCentreForValue(doubleValue_, h, minValue_, maxValue_);
    layers_.thumb->setFrame({{(w - kThumbWidth) / 2, y - kThumbHeight / 2}, {kThumbWidth, kThumbHeight}});
    const double y0 = (h - 2 * eq::kSliderInset) / 2 + eq::kSliderInset;
    const double x = (w - kTrackWidth) / 2;
    // The layer's y axis points up. With y0 = 60, a positive value with the thumb at 90 gives a
    // bar from 60 with height 30; a negative one with the thumb at 40 gives a bar from 40 with
    // height 20. The sign decides which end is the origin, so the height does not go negative. The
    // gradient starts at the lower end: cyan lies at the zero line for positive values, orange at
    // the thumb for negative ones.
    if (doubleValue_ >= 0) {
        layers_.active->setGradient({{colors::systemCyan, colors::systemBlue}, {0.5, 0}, {0.5, 1}});
        layers_.active->setFrame({{x, y0}, {kTrackWidth, y - y0}});
    } else {
        layers_.active->setGradient({{colors::systemOrange, colors::systemYellow}, {0.5, 0}, {0.5, 1}});
        layers_.active->setFrame({{x, y}, {kTrackWidth, y0 - y}});
    }
}

void EQSliderView::setDoubleValue(double value) {
    // The value is stored as given, without limiting it to the range.
    if (value == doubleValue_) return;
    doubleValue_ = value;
    withoutActions([&] { updatePositions(); });
}

void EQSliderView::setMinValue(double v) {
    minValue_ = v;
    // The value stays as it is; only its place on the track changes with the range. setMaxValue
    // does the same.
    withoutActions([&] { updatePositions(); });
}

void EQSliderView::setMaxValue(double v) {
    maxValue_ = v;
    withoutActions([&] { updatePositions(); });
}

void EQSliderView::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    withoutActions([&] { updateOpacity(); });
}

void EQSliderView::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    withoutActions([&] { updateOpacity(); });
}

void EQSliderView::updateOpacity() {
    // Disabled and muted look the same, and both also block the mouse handlers.
    const bool live = enabled_ && !muted_;
    const double base = live ? 1.0 : 0.3;
    layers_.track->setOpacity(base);
    layers_.thumb->setOpacity(base);
    layers_.zeroLine->setOpacity(base);
    layers_.active->setOpacity(live ? 0.8 : 0.3);
}

void EQSliderView::updateValueWithLocation(layers::Point point) {
    setDoubleValue(eq::sliderValueForPosition(point.y, layer().frame().size.height, minValue_, maxValue_));
    // Called after the value is stored, so the handler can read it from the slider. It runs for
    // every accepted press or move, even if the value did not change.
    if (action_) action_(*this);
}

void EQSliderView::mousePressEvent(QMouseEvent* event) {
    // setEnabled here changes only enabled_ and not the widget's own state, so mouse events still
    // arrive and must be filtered. An accepted press moves the thumb straight to the pointer.
    if (event->button() != Qt::LeftButton || !enabled_ || muted_) return;
    isDragging_ = true;
    updateValueWithLocation(toLayerPoint(event->position()));
}

void EQSliderView::mouseMoveEvent(QMouseEvent* event) {
    // Muting during a drag stops the updates but leaves isDragging_ set, so the drag goes on if
    // the slider is unmuted before the button is released.
    if (!isDragging_ || !enabled_ || muted_) return;
    updateValueWithLocation(toLayerPoint(event->position()));
}

void EQSliderView::mouseReleaseEvent(QMouseEvent* event) {
    // Not tied to enabled_ or muted_, so a drag also ends when the slider was disabled or muted in
    // the meantime.
    if (event->button() == Qt::LeftButton) isDragging_ = false;
}

}  // namespace panel
