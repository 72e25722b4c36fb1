/*
 * Builds the panel's small widgets and keeps their look in two places: the palette for colours and
 * dynamic properties for what must be read back later. label goes through font and setTextColor,
 * setTint through setTextColor, and setSymbol renders an icon and records its inputs. The widgets
 * are returned without a parent, so the caller must hand them to a layout or a parent.
 */
#include "app/panel/controller/PopoverStyle.h"

#include <QApplication>

namespace panel::style {


QFont font(int pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

void setTextColor(QWidget* w, const QColor& color) {
    // Sets three roles because labels draw with WindowText and buttons with ButtonText.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

QLabel* label(const QString& text, int pixels, QFont::Weight weight, const QColor& color) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);  // texts may carry device names: never markup
    l->setFont(font(pixels, weight));
    setTextColor(l, color);
    return l;
}

void setTint(QAbstractButton* button, const QColor& tint) {
    button->setProperty("tint", tint);
    setTextColor(button, tint);
}

QColor tint(const QAbstractButton* button) { return button->property("tint").value<QColor>(); }

void setSymbol(QAbstractButton* button, Symbol symbol, const QColor& tint, double alpha, int points) {
    QColor c = tint;
    // Multiplies the two opacities: a tint at 0.5 with alpha 0.5 gives 0.25.
    c.setAlphaF(float(c.alphaF() * alpha));
    button->setIcon(symbolIcon(symbol, c, points));
    button->setIconSize(QSize(points, points));
    button->setProperty("symbol", QString::fromLatin1(symbolName(symbol)));
    button->setProperty("tint", tint);
    button->setProperty("alpha", alpha);
}

QFrame* separator(int width) {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    f->setFixedWidth(width);
    f->setFixedHeight(1);
    QPalette p = f->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 40));
    f->setPalette(p);
    return f;
}

}  // namespace panel::style
