#pragma once
// Small construction helpers shared by the controller's files: fonts, colours, labels and the
// symbol buttons, so every control of the panel is made the same way.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <string>

#include "app/panel/layers/Layer.h"
#include "app/panel/layers/LayerPainter.h"
#include "app/panel/views/SymbolIcons.h"

namespace panel::style {

using layers::toQColor;
// The application font at `pixels` (the panel's points are logical pixels here).
QFont font(int pixels, QFont::Weight weight = QFont::Normal);
QLabel* label(const QString& text, int pixels, QFont::Weight weight, const QColor& color);
void setTextColor(QWidget* w, const QColor& color);
// A button's tint: its text colour, kept in the "tint" property so it can be restored and read.
void setTint(QAbstractButton* button, const QColor& tint);
QColor tint(const QAbstractButton* button);
// A symbol button's image in `tint` at `alpha`; the symbol's name goes into the "symbol" property.
void setSymbol(QAbstractButton* button, Symbol symbol, const QColor& tint, double alpha, int points = 16);
QFrame* separator(int width);

}  // namespace panel::style
