#pragma once
// The two LEDs: the clock-status LED beside the panel's title and the equalizer's clip LED.
// Their colour changes animate; everything else in the panel's views is set at once. Both widgets
// are kGlowOverhang larger on every side than their frame, so the glow is not cut off.

#include "app/panel/layers/LayerPainter.h"

namespace panel {

// Room around an LED for its glow (shadow radius 4 at most).
inline constexpr int kGlowOverhang = 6;

class LockLedView final : public layers::LayerView {
public:
    static constexpr int kSyncing = 1;
    static constexpr int kLocked = 2;

    explicit LockLedView(const QRect& frame = {}, QWidget* parent = nullptr);

    // 1 syncing (orange), 2 locked (green), anything else idle (grey); fades over 0.25 s.
    void setState(int state);
    int state() const { return state_; }

private:
    void apply(int state);
    int state_ = 0;
};

class ClipLedView final : public layers::LayerView {
public:
    explicit ClipLedView(const QRect& frame = {}, QWidget* parent = nullptr);

    // Lights within 0.05 s and fades out over 0.4 s, so a short clip stays visible.
    void setActive(bool active);
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace panel
