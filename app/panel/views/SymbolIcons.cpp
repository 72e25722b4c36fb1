/*
 * Paints a fixed set of symbols as vector shapes and wraps them as icons. drawSymbol fits a square
 * into the caller's box, sets a brush without a pen, and hands most shapes to a helper. The
 * helpers give their points as fractions of that square through at(), so the shapes scale with it;
 * some rely on the brush and pen already set, others set their own. symbolIcon runs the same
 * drawing into a pixmap.
 */
#include "app/panel/views/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

#include "app/panel/layers/LayerPainter.h"
#include "app/panel/views/SystemColors.h"

namespace panel {

const char* symbolName(Symbol symbol) {
    switch (symbol) {
    case Symbol::CircleFill:
        return "circle.fill";
    case Symbol::XmarkCircleFill:
        return "xmark.circle.fill";
    case Symbol::Pin:
        return "pin";
    case Symbol::PinFill:
        return "pin.fill";
    case Symbol::RectangleExpandVertical:
        return "rectangle.expand.vertical";
    case Symbol::RectangleCompressVertical:
        return "rectangle.compress.vertical";
    case Symbol::SpeakerWave2Fill:
        return "speaker.wave.2.fill";
    case Symbol::SpeakerSlashFill:
        return "speaker.slash.fill";
    case Symbol::ChevronDown:
        return "chevron.down";
    case Symbol::ChevronRight:
        return "chevron.right";
    case Symbol::ExclamationmarkTriangleFill:
        return "exclamationmark.triangle.fill";
    case Symbol::ArrowUpCircleFill:
        return "arrow.up.circle.fill";
    case Symbol::BoltFill:
        return "bolt.fill";
    case Symbol::TrashFill:
        return "trash.fill";
    }
    return "";
}

// Tries the enumerators in order from 0, so the enum must stay gapless with TrashFill last; one
// added after it would not be found by name. An unknown name gives nullopt.
std::optional<Symbol> symbolNamed(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(Symbol::TrashFill); ++i)
        if (name == symbolName(static_cast<Symbol>(i))) return static_cast<Symbol>(i);
    return std::nullopt;
}

namespace {

QPen strokePen(const QColor& color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// In a unit box (0..1 on both axes) scaled to `box`.
QPointF at(const QRectF& box, double x, double y) { return {box.left() + x * box.width(), box.top() + y * box.height()}; }

// The head is outlined in both variants, so the filled pin has the same outer size as the hollow
// one. The stroke is 9 % of the box but at least 1 unit, which keeps it visible at small sizes.
void drawPin(QPainter& p, const QRectF& b, const QColor& c, bool filled) {
    const double w = std::max(1.0, b.width() * 0.09);
    QPainterPath head;
    head.moveTo(at(b, 0.34, 0.14));
    head.lineTo(at(b, 0.66, 0.14));
    head.lineTo(at(b, 0.62, 0.44));
    head.lineTo(at(b, 0.76, 0.6));
    head.lineTo(at(b, 0.24, 0.6));
    head.lineTo(at(b, 0.38, 0.44));
    head.closeSubpath();
    if (filled) p.fillPath(head, c);
    p.strokePath(head, strokePen(c, w));
    QPainterPath needle;
    needle.moveTo(at(b, 0.5, 0.6));
    needle.lineTo(at(b, 0.5, 0.9));
    p.strokePath(needle, strokePen(c, w));
}

// The first point must be a moveTo: a lineTo on an empty path would start from (0, 0) and add a
// stray corner. The path is closed, so callers don't repeat the first point.
QPainterPath polygon(const QRectF& box, std::initializer_list<std::pair<double, double>> points) {
    QPainterPath path;
    bool first = true;
    for (const auto& p : points) {
        if (first) path.moveTo(at(box, p.first, p.second));
        else path.lineTo(at(box, p.first, p.second));
        first = false;
    }
    path.closeSubpath();
    return path;
}

// The parts a symbol cuts out of its shape (the mark of the triangle, the slots of the can) are
// drawn in a dark shade of its colour.
QColor cutColor(const QColor& color) { return color.darker(350); }

// Takes no colour: it fills with the brush, and without a pen, as drawSymbol set them.
void drawBolt(QPainter& painter, const QRectF& box) {
    painter.drawPath(polygon(box, {{0.60, 0.04}, {0.20, 0.56}, {0.46, 0.56}, {0.38, 0.96}, {0.80, 0.42}, {0.54, 0.42}}));
}

// Lid, handle and can use the brush drawSymbol set. The handle reaches down to 0.18 and the lid
// starts at 0.16, so the two join.
void drawTrash(QPainter& painter, const QRectF& box, const QColor& color) {
    const double r = box.width() * 0.04;
    painter.drawRoundedRect(QRectF(at(box, 0.14, 0.16), at(box, 0.86, 0.25)), r, r);  // lid
    painter.drawRoundedRect(QRectF(at(box, 0.38, 0.07), at(box, 0.62, 0.18)), r, r);  // handle
    painter.drawPath(polygon(box, {{0.21, 0.29}, {0.79, 0.29}, {0.74, 0.94}, {0.26, 0.94}}));
    // The slots come last because they are painted over the can, not cut from it; the brush stays
    // dark until drawSymbol restores the painter.
    painter.setBrush(cutColor(color));
    for (const double x : {0.37, 0.50, 0.63})
        painter.drawRoundedRect(QRectF(at(box, x - 0.025, 0.40), at(box, x + 0.025, 0.84)), r * 0.6, r * 0.6);
}

void drawVerticalRect(QPainter& p, const QRectF& b, const QColor& c, bool expand) {
    const double w = std::max(1.0, b.width() * 0.08);
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at(b, 0.22, 0.32), at(b, 0.78, 0.68)), b.width() * 0.06, b.width() * 0.06);
    // Arrows pointing away from the rectangle (expand) or at it (compress).
    QPainterPath arrows;
    // y grows downwards here. To expand, the top tip at 0.06 lies above its base at 0.22 and
    // points away from the rectangle; to compress, the tip at 0.26 lies below its base at 0.1 and
    // points at the edge at 0.32. The bottom values mirror these about 0.5.
    const double tipTop = expand ? 0.06 : 0.26, baseTop = expand ? 0.22 : 0.1;
    const double tipBottom = expand ? 0.94 : 0.74, baseBottom = expand ? 0.78 : 0.9;
    arrows.moveTo(at(b, 0.38, baseTop));
    arrows.lineTo(at(b, 0.5, tipTop));
    arrows.lineTo(at(b, 0.62, baseTop));
    arrows.moveTo(at(b, 0.38, baseBottom));
    arrows.lineTo(at(b, 0.5, tipBottom));
    arrows.lineTo(at(b, 0.62, baseBottom));
    p.strokePath(arrows, strokePen(c, w));
}

void drawSpeaker(QPainter& p, const QRectF& b, const QColor& c, bool slash) {
    QPainterPath body;
    body.moveTo(at(b, 0.1, 0.38));
    body.lineTo(at(b, 0.26, 0.38));
    body.lineTo(at(b, 0.48, 0.18));
    body.lineTo(at(b, 0.48, 0.82));
    body.lineTo(at(b, 0.26, 0.62));
    body.lineTo(at(b, 0.1, 0.62));
    body.closeSubpath();
    p.fillPath(body, c);
    const double w = std::max(1.0, b.width() * 0.07);
    if (slash) {
        QPainterPath line;
        line.moveTo(at(b, 0.12, 0.12));
        line.lineTo(at(b, 0.88, 0.88));
        p.strokePath(line, strokePen(c, w));
        return;
    }
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    for (double r : {0.16, 0.3}) {
        // Circles about the box's centre, then moved right by 0.06 of the width: the inner one
        // spans 0.40 to 0.72, the outer 0.26 to 0.86. drawArc counts sixteenths of a degree from
        // three o'clock, so only the part from -50° to +50° is drawn, facing away from the body.
        const QRectF arc(at(b, 0.5 - r, 0.5 - r), at(b, 0.5 + r, 0.5 + r));
        p.drawArc(arc.translated(b.width() * 0.06, 0), -50 * 16, 100 * 16);
    }
}

// The right chevron is the down one with x and y swapped, so both have the same size and weight.
void drawChevron(QPainter& p, const QRectF& b, const QColor& c, bool down) {
    QPainterPath v;
    if (down) {
        v.moveTo(at(b, 0.2, 0.34));
        v.lineTo(at(b, 0.5, 0.66));
        v.lineTo(at(b, 0.8, 0.34));
    } else {
        v.moveTo(at(b, 0.34, 0.2));
        v.lineTo(at(b, 0.66, 0.5));
        v.lineTo(at(b, 0.34, 0.8));
    }
    p.strokePath(v, strokePen(c, std::max(1.0, b.width() * 0.13)));
}

void drawTriangleMark(QPainter& p, const QRectF& b, const QColor& c) {
    QPainterPath t;
    t.moveTo(at(b, 0.5, 0.08));
    t.lineTo(at(b, 0.94, 0.88));
    t.lineTo(at(b, 0.06, 0.88));
    t.closeSubpath();
    p.fillPath(t, c);
    const QColor mark(0, 0, 0, 200);
    QPainterPath bar;
    bar.moveTo(at(b, 0.5, 0.36));
    bar.lineTo(at(b, 0.5, 0.6));
    p.strokePath(bar, strokePen(mark, std::max(1.0, b.width() * 0.1)));
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    const double d = b.width() * 0.11;
    p.drawEllipse(QRectF(at(b, 0.5, 0.74) - QPointF(d / 2, d / 2), QSizeF(d, d)));
}

void drawArrowCircle(QPainter& p, const QRectF& circle, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(circle);
    QPainterPath arrow;
    arrow.moveTo(at(circle, 0.5, 0.74));
    arrow.lineTo(at(circle, 0.5, 0.28));
    arrow.moveTo(at(circle, 0.3, 0.46));
    arrow.lineTo(at(circle, 0.5, 0.26));
    arrow.lineTo(at(circle, 0.7, 0.46));
    p.strokePath(arrow, strokePen(QColor(0, 0, 0, 200), std::max(1.0, circle.width() * 0.12)));
}

}  // namespace

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color) {
    // A symbol leaves a little room around its shape, as the system's symbols do.
    const double d = std::min(box.width(), box.height()) * 0.86;
    // Built from the shorter side, so the shape stays square: a 30 × 14 box gives d = 12.04,
    // centred.
    const QRectF inner(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    // Helpers change pen and brush freely; this save and the restore at the end hide that from the
    // caller, so a case must break, not return.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    switch (symbol) {
    case Symbol::CircleFill:
    case Symbol::XmarkCircleFill:
        painter.drawEllipse(inner);
        if (symbol == Symbol::XmarkCircleFill) {
            const double arm = d * 0.19, stroke = std::max(1.0, d * 0.12);
            const QPointF c = inner.center();
            QPainterPath cross;
            cross.moveTo(c + QPointF(-arm, -arm));
            cross.lineTo(c + QPointF(arm, arm));
            cross.moveTo(c + QPointF(arm, -arm));
            cross.lineTo(c + QPointF(-arm, arm));
            QPen pen(QColor(77, 0, 0, 220), stroke, Qt::SolidLine, Qt::RoundCap);
            painter.strokePath(cross, pen);
        }
        break;
    case Symbol::Pin:
    case Symbol::PinFill:
        drawPin(painter, inner, color, symbol == Symbol::PinFill);
        break;
    case Symbol::RectangleExpandVertical:
    case Symbol::RectangleCompressVertical:
        drawVerticalRect(painter, inner, color, symbol == Symbol::RectangleExpandVertical);
        break;
    case Symbol::SpeakerWave2Fill:
    case Symbol::SpeakerSlashFill:
        drawSpeaker(painter, inner, color, symbol == Symbol::SpeakerSlashFill);
        break;
    case Symbol::ChevronDown:
    case Symbol::ChevronRight:
        drawChevron(painter, inner, color, symbol == Symbol::ChevronDown);
        break;
    case Symbol::ExclamationmarkTriangleFill:
        drawTriangleMark(painter, inner, color);
        break;
    case Symbol::ArrowUpCircleFill:
        drawArrowCircle(painter, inner, color);
        break;
    case Symbol::BoltFill:
        drawBolt(painter, inner);
        break;
    case Symbol::TrashFill:
        drawTrash(painter, inner, color);
        break;
    }
    painter.restore();
}

QIcon symbolIcon(Symbol symbol, const QColor& color, int points) {
    QPixmap pixmap(points * 2, points * 2);
    // A new pixmap's pixels are uninitialised, so it is cleared first to keep the area around the
    // shape transparent.
    pixmap.fill(Qt::transparent);
    {
        // The painter must be gone before the pixmap is changed and copied below, hence the block.
        QPainter painter(&pixmap);
        drawSymbol(painter, symbol, QRectF(0, 0, points * 2, points * 2), color);
    }
    // Set after drawing, since the painter would otherwise work in logical units and the box would
    // be twice too large. For 11 points, a 22 × 22 pixmap then shows as 11 × 11.
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

QIcon AccordionChevronImage(bool expanded) {
    return symbolIcon(expanded ? Symbol::ChevronDown : Symbol::ChevronRight, layers::toQColor(colors::labelColor), 11);
}

}  // namespace panel
