#pragma once
// The panel's background behind everything. The window system here has no behind-window blur,
// so each material is a fixed tint of the dark look, painted at the background's opacity:
//   style 0, inactive, under-window background: the window background colour, opaque;
//   styles 1 and 3, HUD window material: a darker, slightly blue-black tint;
//   style 2, menu material: a lighter grey.
// The look is what the controller set, so a test reads it back rather than a pixel.

#include <QWidget>

#include "app/panel/controller/PanelPolicy.h"

namespace panel {

class PanelBackgroundView final : public QWidget {
public:
    explicit PanelBackgroundView(QWidget* parent = nullptr);

    // `opacity` is clamped to 0.05..1 here too: a stored value may come from anywhere.
    void apply(const policy::BackgroundLook& look, float opacity);
    const policy::BackgroundLook& look() const { return look_; }
    float opacity() const { return opacity_; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    policy::BackgroundLook look_{false, policy::Material::UnderWindowBackground, true};
    float opacity_ = 1.0f;
};

}  // namespace panel
