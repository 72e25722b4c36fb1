#pragma once
// The stereo level meter: per channel a track, the RMS bar (green to red), the peak bar over it,
// a falling peak-hold mark and a clip mark; across both, the system volume's line and its thumb,
// which a drag moves. Left is the top bar, right the bottom one.

#include <functional>

#include "app/panel/layers/LayerPainter.h"

namespace panel {

class LevelMeterView final : public layers::LayerView {
public:
    explicit LevelMeterView(const QRect& frame = {}, QWidget* parent = nullptr);

    // Each value replaces the stored one only when it moved by 0.0015 or more.
    void setLevelsWithPeakL(float peakL, float peakR, float rmsL, float rmsR);
    void setPeakL(float v);
    void setPeakR(float v);
    void setRmsL(float v);
    void setRmsR(float v);
    void setSystemVolume(float volume);
    // Hides QWidget::setEnabled on purpose: the meter's own enabled state only dims it.
    void setEnabled(bool enabled);
    void setMuted(bool muted);
    void setClippedL(bool clippedL, bool clippedR);

    float peakL() const { return peakL_; }
    float peakR() const { return peakR_; }
    float rmsL() const { return rmsL_; }
    float rmsR() const { return rmsR_; }
    float systemVolume() const { return systemVolume_; }
    bool enabled() const { return enabled_; }
    bool muted() const { return muted_; }
    bool clippedL() const { return clippedL_; }
    bool clippedR() const { return clippedR_; }
    float maxPeakL() const { return maxPeakL_; }
    float maxPeakR() const { return maxPeakR_; }
    bool isDragging() const { return isDragging_; }

    // Called after a drag changed the volume; without one the thumb moves and nobody is told.
    void setAction(std::function<void(LevelMeterView&)> action) { action_ = std::move(action); }

    // A click works while the panel is not active, and never moves the window.
    static constexpr bool acceptsFirstMouse() { return true; }
    static constexpr bool mouseDownCanMoveWindow() { return false; }

    // Layers in stacking order, for inspection.
    struct Layers {
        layers::Layer *rootBg, *topBg, *bottomBg, *topRms, *bottomRms, *topPeak, *bottomPeak, *topHold, *bottomHold,
            *topClip, *bottomClip, *volumeLine, *volumeThumb, *volumeThumbIndicator;
    };
    const Layers& layers() const { return layers_; }

    void applyLevelsToLayers();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildLayers();
    void handleVolumeMouseEvent(QMouseEvent* event);

    float peakL_ = 0, peakR_ = 0, rmsL_ = 0, rmsR_ = 0;
    float systemVolume_ = 1.0f;
    bool enabled_ = true;
    bool muted_ = false;
    bool clippedL_ = false, clippedR_ = false;
    float maxPeakL_ = 0, maxPeakR_ = 0;
    bool isDragging_ = false;
    std::function<void(LevelMeterView&)> action_;
    Layers layers_{};
};

}  // namespace panel
