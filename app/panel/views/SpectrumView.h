#pragma once
// The spectrum strip: one rounded bar per band over a faint track, each bar a gradient layer that
// scales up from its foot. Bars move only when their band moved by 0.01 or more.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/panel/layers/LayerPainter.h"

namespace panel {

class SpectrumView final : public layers::LayerView {
public:
    explicit SpectrumView(const QRect& frame = {}, QWidget* parent = nullptr);

    // `count` values from a foreign block; rebuilds the bars when the count changed.
    void setMagnitudes(const float* magnitudes, std::uint64_t count);
    void prepareLayersForCount(std::uint64_t count);

    // Hides QWidget::setEnabled on purpose: a disabled strip still takes the click that turns the
    // analyser back on, so the widget itself never becomes disabled.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    void setMuted(bool muted);
    bool muted() const { return muted_; }
    void updateOpacity();

    void setOnClicked(std::function<void()> onClicked) { onClicked_ = std::move(onClicked); }
    const std::function<void()>& onClicked() const { return onClicked_; }

    std::uint64_t barCount() const { return lastCount_; }
    const layers::Layer& trackLayer(std::size_t i) const { return *trackLayers_.at(i); }
    const layers::Layer& barLayer(std::size_t i) const { return *barLayers_.at(i); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    double barOpacity() const;

    bool enabled_ = true;
    bool muted_ = false;
    std::function<void()> onClicked_;
    std::vector<layers::Layer*> trackLayers_;
    std::vector<layers::Layer*> barLayers_;
    std::vector<float> lastMagnitudes_;
    std::uint64_t lastCount_ = 0;
};

}  // namespace panel
