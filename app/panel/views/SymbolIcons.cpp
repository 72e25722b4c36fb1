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

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color) {
    if (symbol == Symbol::ChevronDown || symbol == Symbol::ChevronRight) {
        // An open angle of two strokes, its point towards where the section goes.
        const double s = std::min(box.width(), box.height());
        const QPointF c = box.center();
        const double reach = s * 0.32, depth = s * 0.16;
        QPainterPath angle;
        if (symbol == Symbol::ChevronRight) {
            angle.moveTo(c + QPointF(-depth, -reach));
            angle.lineTo(c + QPointF(depth, 0));
            angle.lineTo(c + QPointF(-depth, reach));
        } else {
            angle.moveTo(c + QPointF(-reach, -depth));
            angle.lineTo(c + QPointF(0, depth));
            angle.lineTo(c + QPointF(reach, -depth));
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(angle, QPen(color, std::max(1.0, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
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
