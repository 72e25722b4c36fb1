/*
 * Turns an array of band values into bar layers and keeps them in step with the enabled and muted
 * states. New values pass through setMagnitudes, which rebuilds the layers when the count changes,
 * then sanitises each value and rescales only the bars that moved enough. The layer vectors and
 * lastMagnitudes_ share one index per band, so they are rebuilt together.
 */
#include "app/panel/views/SpectrumView.h"

#include <QMouseEvent>
#include <cmath>

#include "app/panel/views/SystemColors.h"
#include "app/panel/views/ViewGeometry.h"

namespace panel {

using layers::Transaction;

SpectrumView::SpectrumView(const QRect& frame, QWidget* parent) : LayerView(parent) { setViewFrame(frame); }

void SpectrumView::prepareLayersForCount(std::uint64_t count) {
    if (count == lastCount_) return;
    Transaction tx;
    Transaction::setDisableActions(true);
    layer().removeAllSublayers();
    trackLayers_.clear();
    barLayers_.clear();
    // -1 lies outside the sanitised 0..1 range, so the first value for each bar passes the change
    // filter, even a 0.
    lastMagnitudes_.assign(count, -1.0f);
    lastCount_ = count;
    const double w = viewFrame().width(), h = viewFrame().height();
    const double opacity = barOpacity();
    for (std::uint64_t i = 0; i < count; ++i) {
        const layers::Rect f = spectrumBarFrame(i, count, w, h);
        layers::Layer* track = layer().addSublayer();
        track->setFrame(f);
        track->setCornerRadius(f.size.width / 2);
        track->setBackgroundColor({0.5, 0.5, 0.5, 0.1});
        layers::Layer* bar = layer().addSublayer();
        bar->setFrame(f);
        bar->setCornerRadius(f.size.width / 2);
        bar->setGradient({{colors::systemCyan, colors::systemBlue}, {0.5, 0}, {0.5, 1}});
        bar->setAnchorPoint({0.5, 0});
        bar->setTransform({1, 0.02});
        bar->setOpacity(opacity);
        trackLayers_.push_back(track);
        barLayers_.push_back(bar);
    }
}

void SpectrumView::setMagnitudes(const float* magnitudes, std::uint64_t count) {
    if (count > 0 && magnitudes == nullptr) return;
    prepareLayersForCount(count);
    if (count == 0) return;
    Transaction tx;
    Transaction::setDisableActions(true);
    for (std::uint64_t i = 0; i < count; ++i) {
        const float v = sanitizeMagnitude(magnitudes[i]);
        // Compared with the last value applied, not the last one received, so slow drift still
        // shows: from 0.500, 0.506 is skipped but 0.512 is drawn.
        if (!differsBy(v, lastMagnitudes_[i], kSpectrumThreshold)) continue;
        barLayers_[i]->setTransform({1, v});
        lastMagnitudes_[i] = v;
    }
}

// Disabled outranks muted: a strip that is both shows 0.4, not 0.2.
double SpectrumView::barOpacity() const { return !enabled_ ? 0.4 : muted_ ? 0.2 : 1.0; }

void SpectrumView::updateOpacity() {
    {
        Transaction tx;
        Transaction::setDisableActions(true);
        const double opacity = barOpacity();
        for (layers::Layer* bar : barLayers_) bar->setOpacity(opacity);
    }
    // The idle shape has 20 bands, so a strip with another count is rebuilt here.
    if (!enabled_) {
        const auto& idle = spectrumIdleShape();
        setMagnitudes(idle.data(), idle.size());
    }
}

void SpectrumView::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    updateOpacity();
}

void SpectrumView::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    updateOpacity();
}

void SpectrumView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (onClicked_) onClicked_();
}

}  // namespace panel
