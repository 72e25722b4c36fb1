/*
 * Shows a two-channel level meter with a draggable volume thumb over it. Setters, resizes and
 * drags store their values in members and then call applyLevelsToLayers(), which computes all
 * frames with meterFrames() and writes the differences to the layers made once by buildLayers().
 * The peak holds are the one piece of state that applyLevelsToLayers() itself advances. A drag
 * also reports the new volume through action_, which setSystemVolume() does not.
 */
#include "app/panel/views/LevelMeterView.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "app/panel/views/SystemColors.h"
#include "app/panel/views/ViewGeometry.h"

namespace panel {

using layers::Color;
using layers::Layer;
using layers::Transaction;

namespace {

void setFrameIfMoved(Layer& layer, const layers::Rect& frame) {
    if (frameDiffers(layer.frame(), frame)) layer.setFrame(frame);
}

// Compares with what the layer holds rather than with the last request, so a slow drift still gets
// through once it adds up to kOpacityThreshold.
void setOpacityIfChanged(Layer& layer, double opacity) {
    if (std::fabs(layer.opacity() - opacity) >= kOpacityThreshold) layer.setOpacity(opacity);
}

}  // namespace

LevelMeterView::LevelMeterView(const QRect& frame, QWidget* parent) : LayerView(parent) {
    setViewFrame(frame);
    Transaction tx;
    Transaction::setDisableActions(true);
    layer().setCornerRadius(4);
    layer().setMasksToBounds(false);
    // Has to run before applyLevelsToLayers(), which dereferences the pointers in layers_.
    buildLayers();
    applyLevelsToLayers();
}

void LevelMeterView::buildLayers() {
    Layer& root = layer();
    root.setBackgroundColor(colors::clear);
    auto add = [&root](const Color& fill) {
        Layer* l = root.addSublayer();
        l->setBackgroundColor(fill);
        return l;
    };
    layers_.rootBg = add(colors::labelColor.withAlpha(0.02));
    layers_.rootBg->setCornerRadius(4);
    const Color track{0.1, 0.1, 0.1, 1};
    layers_.topBg = add(track);
    layers_.bottomBg = add(track);
    const layers::Gradient rms{{colors::systemGreen, colors::systemYellow, colors::systemRed}, {0, 0.5}, {1, 0.5}};
    // The loop goes over the addresses of the members so that it can fill them in. These two
    // bypass `add` because they take a gradient instead of a plain fill.
    for (Layer** l : {&layers_.topRms, &layers_.bottomRms}) {
        *l = root.addSublayer();
        (*l)->setGradient(rms);
    }
    layers_.topPeak = add(colors::white.withAlpha(0.2));
    layers_.bottomPeak = add(colors::white.withAlpha(0.2));
    layers_.topHold = add(colors::white);
    layers_.bottomHold = add(colors::white);
    layers_.topClip = add(colors::systemRed);
    layers_.bottomClip = add(colors::systemRed);
    layers_.topClip->setOpacity(0);
    layers_.bottomClip->setOpacity(0);
    layers_.volumeLine = add({1, 1, 1, 0.3});
    layers_.volumeThumb = add(colors::white.withAlpha(0.15));
    layers_.volumeThumb->setCornerRadius(3);
    layers_.volumeThumb->setBorderWidth(1);
    layers_.volumeThumb->setBorderColor(colors::white.withAlpha(0.3));
    layers_.volumeThumb->setShadowColor(colors::black);
    layers_.volumeThumb->setShadowOpacity(0.3);
    layers_.volumeThumb->setShadowOffset({0, 0});
    layers_.volumeThumb->setShadowRadius(2);
    layers_.volumeThumbIndicator = layers_.volumeThumb->addSublayer();
    layers_.volumeThumbIndicator->setBackgroundColor(colors::white.withAlpha(0.3));
}

// Each call that gets a layout also runs nextHold() once per side, including calls caused by a
// resize, a mute or a drag. Extra calls therefore affect how the holds move.
void LevelMeterView::applyLevelsToLayers() {
    const float peakL = std::clamp(peakL_, 0.0f, 1.0f), peakR = std::clamp(peakR_, 0.0f, 1.0f);
    const MeterInput in{peakL, peakR, rmsL_, rmsR_, 0, 0, systemVolume_};
    // This first layout, with holds of 0, only tests whether the view's size yields frames.
    // Returning here leaves the holds untouched. The second call below is dereferenced unchecked,
    // so whether meterFrames() returns a value must not come to depend on the holds.
    if (!meterFrames(viewFrame().width(), viewFrame().height(), in)) return;
    maxPeakL_ = nextHold(maxPeakL_, peakL);
    maxPeakR_ = nextHold(maxPeakR_, peakR);
    MeterInput withHolds = in;
    withHolds.holdL = maxPeakL_;
    withHolds.holdR = maxPeakR_;
    const MeterFrames f = *meterFrames(viewFrame().width(), viewFrame().height(), withHolds);

    Transaction tx;
    Transaction::setDisableActions(true);
    const Layers& l = layers_;
    setFrameIfMoved(*l.rootBg, f.plate);
    setFrameIfMoved(*l.topBg, f.top.track);
    setFrameIfMoved(*l.bottomBg, f.bottom.track);
    setFrameIfMoved(*l.topRms, f.top.rms);
    setFrameIfMoved(*l.bottomRms, f.bottom.rms);
    setFrameIfMoved(*l.topPeak, f.top.peak);
    setFrameIfMoved(*l.bottomPeak, f.bottom.peak);
    setFrameIfMoved(*l.topHold, f.top.hold);
    setFrameIfMoved(*l.bottomHold, f.bottom.hold);
    setFrameIfMoved(*l.topClip, f.top.clip);
    setFrameIfMoved(*l.bottomClip, f.bottom.clip);
    // Clip opacity follows the clip flags alone, so a clip still shows at full strength while the
    // meter is dimmed by mute or disable.
    setOpacityIfChanged(*l.topClip, clippedL_ ? 1.0 : 0.0);
    setOpacityIfChanged(*l.bottomClip, clippedR_ ? 1.0 : 0.0);
    setFrameIfMoved(*l.volumeThumb, f.thumb);
    setFrameIfMoved(*l.volumeThumbIndicator, f.indicator);
    setFrameIfMoved(*l.volumeLine, f.volumeLine);

    const Color indicator = muted_ ? colors::systemRed : colors::white.withAlpha(0.3);
    if (l.volumeThumbIndicator->backgroundColor() != indicator) l.volumeThumbIndicator->setBackgroundColor(indicator);

    // Disabled and muted dim the meter alike; the red indicator above is what tells mute apart.
    const bool live = enabled_ && !muted_;
    for (Layer* bar : {l.topRms, l.bottomRms, l.topPeak, l.bottomPeak, l.topHold, l.bottomHold})
        setOpacityIfChanged(*bar, live ? 1.0 : 0.2);
    setOpacityIfChanged(*l.volumeThumb, live ? 0.8 : 0.2);
    setOpacityIfChanged(*l.volumeLine, live ? 0.8 : 0.2);
    setOpacityIfChanged(*l.volumeThumbIndicator, live ? 1.0 : 0.4);
}

// Takes all four levels with at most one redraw. Once nothing has changed and both holds are at
// 0.001 or lower, a call leaves the layers alone.
void LevelMeterView::setLevelsWithPeakL(float peakL, float peakR, float rmsL, float rmsR) {
    bool replaced = false;
    auto take = [&replaced](float& stored, float v) {
        v = sanitizeLevel(v);
        // A change too small to count is not stored either, so the next value is compared with the
        // old one and small steps add up until they pass kLevelThreshold.
        if (!differsBy(v, stored, kLevelThreshold)) return;
        stored = v;
        replaced = true;
    };
    take(peakL_, peakL);
    take(peakR_, peakR);
    take(rmsL_, rmsL);
    take(rmsR_, rmsR);
    // Holds keep falling while the levels stand still.
    if (replaced || maxPeakL_ > 0.001f || maxPeakR_ > 0.001f) applyLevelsToLayers();
}

// The single-value setters have no threshold and redraw on each call, which also steps the holds.
// Feeding four levels through them would step the holds four times, against once in
// setLevelsWithPeakL().
void LevelMeterView::setPeakL(float v) {
    peakL_ = sanitizeLevel(v);
    applyLevelsToLayers();
}
void LevelMeterView::setPeakR(float v) {
    peakR_ = sanitizeLevel(v);
    applyLevelsToLayers();
}
void LevelMeterView::setRmsL(float v) {
    rmsL_ = sanitizeLevel(v);
    applyLevelsToLayers();
}
void LevelMeterView::setRmsR(float v) {
    rmsR_ = sanitizeLevel(v);
    applyLevelsToLayers();
}

// Does not call action_, so a volume set from code is not reported back as if the user had dragged
// it.
void LevelMeterView::setSystemVolume(float volume) {
    volume = sanitizeLevel(volume);
    if (!differsBy(volume, systemVolume_, kLevelThreshold)) return;
    systemVolume_ = volume;
    applyLevelsToLayers();
}

void LevelMeterView::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    applyLevelsToLayers();
}

void LevelMeterView::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    applyLevelsToLayers();
}

// Sets both sides despite the name, and compares them together so that a change on both costs one
// redraw.
void LevelMeterView::setClippedL(bool clippedL, bool clippedR) {
    if (clippedL == clippedL_ && clippedR == clippedR_) return;
    clippedL_ = clippedL;
    clippedR_ = clippedR;
    applyLevelsToLayers();
}

void LevelMeterView::resizeEvent(QResizeEvent* event) {
    LayerView::resizeEvent(event);
    // The frames are computed from the view's width and height, so they are stale after a resize
    // even when no level has changed.
    applyLevelsToLayers();
}

void LevelMeterView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // a press on the meter never reaches the window's background drag
    if (!enabled_ || event->button() != Qt::LeftButton) return;
    const layers::Point p = toLayerPoint(event->position());
    // A drag starts on the thumb only; pressing elsewhere on the meter does not make the volume
    // jump there.
    if (!layers_.volumeThumb->frame().contains(p)) return;
    isDragging_ = true;
    // The press itself already sets a volume, so action_ can run before the mouse has moved.
    handleVolumeMouseEvent(event);
}

void LevelMeterView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Disabling the meter during a drag pauses it without clearing isDragging_, so enabling it
    // again before the release lets the drag go on.
    if (enabled_ && isDragging_) handleVolumeMouseEvent(event);
}

void LevelMeterView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    isDragging_ = false;
}

void LevelMeterView::handleVolumeMouseEvent(QMouseEvent* event) {
    const std::optional<float> volume = volumeForDrag(toLayerPoint(event->position()).x, viewFrame().width());
    // No volume for this position means no change, no redraw and no action.
    if (!volume) return;
    systemVolume_ = *volume;
    applyLevelsToLayers();
    // Runs last, so a handler that reads the view finds the new volume already stored and applied.
    if (action_) action_(*this);
}

}  // namespace panel
