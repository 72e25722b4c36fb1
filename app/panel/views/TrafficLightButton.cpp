/*
 * Keeps one symbol as its hover state: enter and leave events choose it, and painting draws it
 * over the whole widget, darker while pressed.
 */
#include "app/panel/views/TrafficLightButton.h"

#include <QPainter>

#include "app/panel/layers/LayerPainter.h"
#include "app/panel/views/SystemColors.h"

namespace panel {

TrafficLightButton::TrafficLightButton(const QRect& frame, QWidget* parent) : QAbstractButton(parent) {
    setGeometry(frame);
    setFocusPolicy(Qt::NoFocus);  // borderless and image-only: no focus ring
    setAttribute(Qt::WA_Hover);
}

void TrafficLightButton::updateIconForHover(bool hover) {
    const Symbol next = hover ? Symbol::XmarkCircleFill : Symbol::CircleFill;
    // An unchanged symbol needs no repaint.
    if (next == symbol_) return;
    symbol_ = next;
    update();
}

void TrafficLightButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    updateIconForHover(true);
}

void TrafficLightButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    updateIconForHover(false);
}

void TrafficLightButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor red = layers::toQColor(colors::systemRed);
    // darker(125) divides the brightness by 1.25, so the red's 255 becomes 204 while the button is
    // down.
    if (isDown()) red = red.darker(125);
    drawSymbol(painter, symbol_, QRectF(rect()), red);
}

}  // namespace panel
