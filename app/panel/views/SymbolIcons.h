#pragma once
// The few symbol images the panel's views show, drawn as paths so they are sharp at any scale.

#include <QColor>
#include <QRectF>

class QPainter;

namespace panel {

enum class Symbol {
    CircleFill,       // "circle.fill"
    XmarkCircleFill,  // "xmark.circle.fill"
    ChevronDown,      // "chevron.down"
    ChevronRight,     // "chevron.right"
};

const char* symbolName(Symbol symbol);

// Draws `symbol` centred in `box` in `color`; parts a symbol shows as secondary are drawn in a
// darker shade of it, the way a hierarchical symbol is tinted.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);

}  // namespace panel
