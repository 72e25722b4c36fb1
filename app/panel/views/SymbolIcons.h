#pragma once
// The few symbol images the panel's views show, drawn as paths so they are sharp at any scale.

#include <QColor>
#include <QRectF>
#include <optional>
#include <string_view>

class QPainter;

namespace panel {

enum class Symbol {
    CircleFill,       // "circle.fill"
    XmarkCircleFill,  // "xmark.circle.fill"
    ChevronDown,      // "chevron.down"
    ChevronRight,     // "chevron.right"
    BoltFill,                     // "bolt.fill"
    ExclamationmarkTriangleFill,  // "exclamationmark.triangle.fill"
    TrashFill,                    // "trash.fill"
};

const char* symbolName(Symbol symbol);
// The symbol of that name, when it is one drawn here.
std::optional<Symbol> symbolNamed(std::string_view name);

// Draws `symbol` centred in `box` in `color`; parts a symbol shows as secondary are drawn in a
// darker shade of it, the way a hierarchical symbol is tinted.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);

}  // namespace panel
