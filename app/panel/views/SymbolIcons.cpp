#include "app/panel/views/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace panel {

const char* symbolName(Symbol symbol) {
    switch (symbol) {
    case Symbol::CircleFill:
        return "circle.fill";
    case Symbol::XmarkCircleFill:
        return "xmark.circle.fill";
    case Symbol::ChevronDown:
        return "chevron.down";
    case Symbol::ChevronRight:
        return "chevron.right";
    case Symbol::BoltFill:
        return "bolt.fill";
    case Symbol::ExclamationmarkTriangleFill:
        return "exclamationmark.triangle.fill";
    case Symbol::TrashFill:
        return "trash.fill";
    }
    return "";
}

std::optional<Symbol> symbolNamed(std::string_view name) {
    for (const Symbol s : {Symbol::CircleFill, Symbol::XmarkCircleFill, Symbol::ChevronDown, Symbol::ChevronRight,
                           Symbol::BoltFill, Symbol::ExclamationmarkTriangleFill, Symbol::TrashFill})
        if (name == symbolName(s)) return s;
    return std::nullopt;
}

namespace {

// A point of `box` given in fractions of its width and height.
QPointF at(const QRectF& box, double x, double y) { return {box.left() + x * box.width(), box.top() + y * box.height()}; }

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

void drawBolt(QPainter& painter, const QRectF& box) {
    painter.drawPath(polygon(box, {{0.60, 0.04}, {0.20, 0.56}, {0.46, 0.56}, {0.38, 0.96}, {0.80, 0.42}, {0.54, 0.42}}));
}

void drawTriangle(QPainter& painter, const QRectF& box, const QColor& color) {
    QPainterPath triangle = polygon(box, {{0.50, 0.08}, {0.95, 0.88}, {0.05, 0.88}});
    painter.setPen(QPen(color, box.width() * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(triangle);  // the pen rounds its corners
    painter.setPen(Qt::NoPen);
    painter.setBrush(cutColor(color));
    const double w = box.width() * 0.085;
    painter.drawRoundedRect(QRectF(at(box, 0.5, 0.34) - QPointF(w / 2, 0), QSizeF(w, box.height() * 0.30)), w / 2, w / 2);
    painter.drawEllipse(at(box, 0.5, 0.76), w * 0.62, w * 0.62);
}

void drawTrash(QPainter& painter, const QRectF& box, const QColor& color) {
    const double r = box.width() * 0.04;
    painter.drawRoundedRect(QRectF(at(box, 0.14, 0.16), at(box, 0.86, 0.25)), r, r);  // lid
    painter.drawRoundedRect(QRectF(at(box, 0.38, 0.07), at(box, 0.62, 0.18)), r, r);  // handle
    painter.drawPath(polygon(box, {{0.21, 0.29}, {0.79, 0.29}, {0.74, 0.94}, {0.26, 0.94}}));
    painter.setBrush(cutColor(color));
    for (const double x : {0.37, 0.50, 0.63})
        painter.drawRoundedRect(QRectF(at(box, x - 0.025, 0.40), at(box, x + 0.025, 0.84)), r * 0.6, r * 0.6);
}

}  // namespace

namespace {
// An open stroke of medium weight, pointing down or right.
void drawChevron(QPainter& painter, bool down, const QRectF& box, const QColor& color) {
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const double a = s * 0.36, b = s * 0.18;
    QPainterPath path;
    if (down) {
        path.moveTo(c + QPointF(-a, -b));
        path.lineTo(c + QPointF(0, b));
        path.lineTo(c + QPointF(a, -b));
    } else {
        path.moveTo(c + QPointF(-b, -a));
        path.lineTo(c + QPointF(b, 0));
        path.lineTo(c + QPointF(-b, a));
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, QPen(color, std::max(1.0, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}
}  // namespace

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color) {
    if (symbol == Symbol::ChevronDown || symbol == Symbol::ChevronRight) {
        drawChevron(painter, symbol == Symbol::ChevronDown, box, color);
        return;
    }
    if (symbol == Symbol::BoltFill || symbol == Symbol::ExclamationmarkTriangleFill || symbol == Symbol::TrashFill) {
        const double side = std::min(box.width(), box.height());
        const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        if (symbol == Symbol::BoltFill) drawBolt(painter, square);
        else if (symbol == Symbol::TrashFill) drawTrash(painter, square, color);
        else drawTriangle(painter, square, color);
        painter.restore();
        return;
    }
    // A symbol leaves a little room around its circle, as the system's symbols do.
    const double d = std::min(box.width(), box.height()) * 0.86;
    const QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(circle);
    if (symbol == Symbol::XmarkCircleFill) {
        const double arm = d * 0.19, stroke = std::max(1.0, d * 0.12);
        const QPointF c = circle.center();
        QPainterPath cross;
        cross.moveTo(c + QPointF(-arm, -arm));
        cross.lineTo(c + QPointF(arm, arm));
        cross.moveTo(c + QPointF(arm, -arm));
        cross.lineTo(c + QPointF(-arm, arm));
        QPen pen(QColor(77, 0, 0, 220), stroke, Qt::SolidLine, Qt::RoundCap);
        painter.strokePath(cross, pen);
    }
    painter.restore();
}

}  // namespace panel
