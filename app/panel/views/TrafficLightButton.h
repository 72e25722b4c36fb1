#pragma once
// The panel's red close button: a filled circle that shows its cross while the pointer is over
// it. The panel sets what a click does (the clicked signal) and its tooltip.

#include <QAbstractButton>

#include "app/panel/views/SymbolIcons.h"

namespace panel {

class TrafficLightButton final : public QAbstractButton {
public:
    explicit TrafficLightButton(const QRect& frame = {}, QWidget* parent = nullptr);

    void updateIconForHover(bool hover);
    Symbol symbol() const { return symbol_; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Symbol symbol_ = Symbol::CircleFill;
};

}  // namespace panel
