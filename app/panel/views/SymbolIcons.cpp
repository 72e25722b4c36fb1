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
    }
    return "";
}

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
