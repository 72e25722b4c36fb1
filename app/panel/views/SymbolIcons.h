#pragma once
// The few symbol images the panel's views show, drawn as paths so they are sharp at any scale.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <optional>
#include <string_view>

class QPainter;

namespace panel {

enum class Symbol {
    CircleFill,       // "circle.fill"
    XmarkCircleFill,  // "xmark.circle.fill"
    Pin,                          // "pin"
    PinFill,                      // "pin.fill"
    RectangleExpandVertical,      // "rectangle.expand.vertical"
    RectangleCompressVertical,    // "rectangle.compress.vertical"
    SpeakerWave2Fill,             // "speaker.wave.2.fill"
    SpeakerSlashFill,             // "speaker.slash.fill"
    ChevronDown,                  // "chevron.down"
    ChevronRight,                 // "chevron.right"
    ExclamationmarkTriangleFill,  // "exclamationmark.triangle.fill"
    ArrowUpCircleFill,            // "arrow.up.circle.fill"
    BoltFill,                     // "bolt.fill"
    TrashFill,                    // "trash.fill"
};

const char* symbolName(Symbol symbol);
// The symbol of a name, as an alert names its icon.
std::optional<Symbol> symbolNamed(std::string_view name);

// Draws `symbol` centred in `box` in `color`; parts a symbol shows as secondary are drawn in a
// darker shade of it, the way a hierarchical symbol is tinted.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);

// The symbol as a button image of `points` × `points`, in `color` (drawn at twice the size, so it
// stays sharp on a scaled screen).
QIcon symbolIcon(Symbol symbol, const QColor& color, int points);

// The chevron of every accordion toggle: down when open, right when closed, 11 points.
QIcon AccordionChevronImage(bool expanded);

}  // namespace panel
