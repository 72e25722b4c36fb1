/*
 * Paints the panel's background as one flat colour. apply() keeps the look and the clamped
 * opacity, and each paint derives the colour from them afresh.
 */
#include "app/panel/controller/PanelBackgroundView.h"

#include <QPainter>

#include "app/panel/views/SystemColors.h"

namespace panel {

PanelBackgroundView::PanelBackgroundView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // the window moves by its background
}

void PanelBackgroundView::apply(const policy::BackgroundLook& look, float opacity) {
    look_ = look;
    opacity_ = policy::clampedBackgroundOpacity(opacity);
    // Only schedules a repaint; the new colour shows when paintEvent() next runs.
    update();
}

QColor PanelBackgroundView::fillColor() const {
    QColor c;
    // The window background colour wins over the material, which is then not looked at.
    if (look_.windowBackground) {
        const auto w = colors::windowBackgroundColor;
        c = QColor::fromRgbF(float(w.r), float(w.g), float(w.b));
    } else {
        switch (look_.material) {
        case policy::Material::HudWindow:
            c = QColor(22, 22, 27);
            break;
        case policy::Material::Menu:
            c = QColor(50, 50, 55);
            break;
        case policy::Material::UnderWindowBackground:
            c = QColor(38, 38, 42);
            break;
        }
    }
    // Set last, because assigning a colour above resets its alpha to opaque.
    c.setAlphaF(opacity_);
    return c;
}

void PanelBackgroundView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), fillColor());
}

}  // namespace panel
