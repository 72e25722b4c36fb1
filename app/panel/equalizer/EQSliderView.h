#pragma once
// One band's vertical slider: a thin track with a line at 0 dB, a bar from the zero line to the
// thumb (blue above, orange below) and the thumb with its grip. A press or drag anywhere on it
// sets the value under the pointer, with a detent at the centre, and sends the action; setting
// the value from code sends nothing.

#include <cstdint>
#include <functional>

#include "app/panel/layers/LayerPainter.h"

namespace panel {

class EQSliderView final : public layers::LayerView {
public:
    explicit EQSliderView(const QRect& frame = {}, QWidget* parent = nullptr);

    double doubleValue() const { return doubleValue_; }
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    std::int64_t tag() const { return tag_; }
    bool enabled() const { return enabled_; }
    bool muted() const { return muted_; }
    bool isDragging() const { return isDragging_; }

    // Repositions only on a change.
    void setDoubleValue(double value);
    void setMinValue(double v);
    void setMaxValue(double v);
    void setTag(std::int64_t tag) { tag_ = tag; }
    // Hides QWidget::setEnabled on purpose: a disabled slider is dimmed, not greyed by the style.
    void setEnabled(bool enabled);
    void setMuted(bool muted);
    // Sent on every press and drag event, also when the value did not change.
    void setAction(std::function<void(EQSliderView&)> action) { action_ = std::move(action); }

    // A click works while the panel is not active, and never moves the window.
    static constexpr bool acceptsFirstMouse() { return true; }
    static constexpr bool mouseDownCanMoveWindow() { return false; }

    // A point in layer coordinates (y up from the bottom edge).
    void updateValueWithLocation(layers::Point point);

    struct Layers {
        layers::Layer *track, *zeroLine, *active, *thumb, *grip;
    };
    const Layers& layers() const { return layers_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupLayers();
    void layoutLayers();
    void updatePositions();
    void updateOpacity();

    double doubleValue_ = 0;
    double minValue_ = -12;
    double maxValue_ = 12;
    std::int64_t tag_ = 0;
    bool enabled_ = true;
    bool muted_ = false;
    bool isDragging_ = false;
    std::function<void(EQSliderView&)> action_;
    Layers layers_{};
};

}  // namespace panel
