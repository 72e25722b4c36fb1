/*
 * Draws a layer tree with QPainter and hosts one in a widget. paintLayerTree flips the y axis
 * once, then paintLayer goes down from the root, each layer drawing in its own coordinates and
 * handing its combined opacity to its sublayers. LayerView repaints through the root's change
 * handler; each paint reads the clock once, draws the whole tree for that instant and lets a timer
 * run as long as the tree is still animating.
 */
#include "app/panel/layers/LayerPainter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/clock/Clock.h"

namespace layers {

QColor toQColor(const Color& c) {
    return QColor::fromRgbF(static_cast<float>(std::clamp(c.r, 0.0, 1.0)), static_cast<float>(std::clamp(c.g, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.b, 0.0, 1.0)), static_cast<float>(std::clamp(c.a, 0.0, 1.0)));
}

namespace {

// One pass of a box blur of half-width `r` along rows (or columns) of a premultiplied image.
void boxBlur(QImage& img, int r, bool horizontal) {
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    std::vector<int> sum(4);
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i] : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
        };
        // The line is copied first because the window still needs the original pixels behind the
        // position being overwritten.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = px(i);
        std::fill(sum.begin(), sum.end(), 0);
        // Pixels beyond the ends count as transparent, so the shape fades out towards the image's
        // edge.
        auto at = [&](int i) { return (i < 0 || i >= length) ? QRgb(0) : line[static_cast<std::size_t>(i)]; };
        for (int i = -r; i <= r; ++i) {
            const QRgb c = at(i);
            sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
        }
        const int n = 2 * r + 1;
        for (int i = 0; i < length; ++i) {
            px(i) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
            // Moves the window one pixel on, which keeps the cost independent of `r`: with r = 2
            // the window at 0 covers -2 to 2, so pixel 3 comes in and pixel -2 goes out.
            const QRgb in = at(i + r + 1), out = at(i - r);
            sum[0] += qAlpha(in) - qAlpha(out), sum[1] += qRed(in) - qRed(out);
            sum[2] += qGreen(in) - qGreen(out), sum[3] += qBlue(in) - qBlue(out);
        }
    }
}

// A soft shadow of `shape` (in the layer's own coordinates): the shape filled in the shadow colour
// and blurred by three box passes (close to a Gaussian of about half the radius), in an image as
// fine as the device's pixels and drawn back through the painter's own transform.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset) {
    // The determinant is negative under the flipped y axis, hence the absolute value; a plain
    // two-fold display scale gives k = 2.
    const double k = std::clamp(std::sqrt(std::abs(painter.deviceTransform().determinant())), 1.0, 8.0);
    // Each of the three blur passes spreads by half the radius, so the margin is 1.5 radii plus
    // one point for rounding and smooth edges.
    const QRectF box = shape.boundingRect().translated(offset).adjusted(-1.5 * radius - 1, -1.5 * radius - 1,
                                                                         1.5 * radius + 1, 1.5 * radius + 1);
    const QSize pixels(static_cast<int>(std::ceil(box.width() * k)), static_cast<int>(std::ceil(box.height() * k)));
    // A shadow whose image would pass 4096 pixels on a side is left out, which bounds memory and
    // time.
    if (pixels.isEmpty() || pixels.width() > 4096 || pixels.height() > 4096) return;
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(k, k);
        p.translate(-box.topLeft() + offset);
        p.fillPath(shape, color);
    }
    const int r = static_cast<int>(std::lround(radius * k / 2.0));
    if (r > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(img, r, true);
            boxBlur(img, r, false);
        }
    }
    // The size comes from the whole pixels and not from `box`, because rounding up may have made
    // the image slightly larger and it would otherwise be squeezed.
    painter.drawImage(QRectF(box.topLeft(), QSizeF(pixels) / k), img);
}

void paintLayer(QPainter& painter, const Layer& layer, std::int64_t t, double inheritedOpacity) {
    // QPainter::setOpacity replaces the earlier value instead of multiplying it, so the product is
    // carried down by hand. At 0 the layer and its whole subtree are skipped.
    const double opacity = inheritedOpacity * std::clamp(layer.presentationOpacity(t), 0.0, 1.0);
    const Rect f = layer.presentationFrame(t);
    if (opacity <= 0 || !(f.size.width > 0) || !(f.size.height > 0)) return;
    const double w = f.size.width, h = f.size.height;
    const Point a = layer.anchorPoint();
    const Scale s = layer.presentationTransform(t);

    painter.save();
    // Scales about the anchor point: a layer 100 wide with anchor 0.5 and scale 1.1 covers -5 to
    // 105 of its unscaled frame.
    painter.translate(f.origin.x + a.x * w, f.origin.y + a.y * h);
    painter.scale(s.x, s.y);
    painter.translate(-a.x * w, -a.y * h);
    painter.setOpacity(opacity);

    const double radius = std::clamp(layer.cornerRadius(), 0.0, std::min(w, h) / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), radius, radius);

    const Color bg = layer.presentationBackgroundColor(t);
    const Gradient& g = layer.gradient();
    const bool hasFill = bg.a > 0 || !g.colors.empty();
    const double shadowOpacity = std::clamp(layer.presentationShadowOpacity(t), 0.0, 1.0);
    if (hasFill && shadowOpacity > 0) {
        Color sc = layer.presentationShadowColor(t);
        sc.a *= shadowOpacity;
        paintShadow(painter, shape, toQColor(sc), std::max(0.0, layer.presentationShadowRadius(t)),
                    QPointF(layer.shadowOffset().x, layer.shadowOffset().y));
    }
    if (bg.a > 0) painter.fillPath(shape, toQColor(bg));
    if (!g.colors.empty()) {
        QLinearGradient lg(QPointF(g.startPoint.x * w, g.startPoint.y * h), QPointF(g.endPoint.x * w, g.endPoint.y * h));
        // Three colours land at 0, 0.5 and 1; the lower bound of 1 avoids dividing by zero for a
        // single colour.
        const double steps = static_cast<double>(std::max<std::size_t>(1, g.colors.size() - 1));
        for (std::size_t i = 0; i < g.colors.size(); ++i) lg.setColorAt(static_cast<double>(i) / steps, toQColor(g.colors[i]));
        painter.fillPath(shape, lg);
    }
    if (layer.borderWidth() > 0 && layer.borderColor().a > 0) {
        const double bw = layer.borderWidth();
        QPainterPath inner;
        const double ir = std::max(0.0, radius - bw / 2);
        // A stroke is centred on its path, so the path is drawn in by half the width to keep the
        // border inside the shape; width 2 and radius 8 give a path radius of 7.
        inner.addRoundedRect(QRectF(bw / 2, bw / 2, w - bw, h - bw), ir, ir);
        painter.strokePath(inner, QPen(toQColor(layer.borderColor()), bw));
    }
    // Set only after the shadow, fill and border, so it cuts the sublayers and not this layer's
    // own shadow; intersecting keeps the clips of outer layers in force.
    if (layer.masksToBounds()) painter.setClipPath(shape, Qt::IntersectClip);
    for (const auto& sub : layer.sublayers()) paintLayer(painter, *sub, t, opacity);
    painter.restore();
}

}  // namespace

void paintLayerTree(QPainter& painter, const Layer& root, double height, std::int64_t nowNanos) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0, height);
    painter.scale(1, -1);
    paintLayer(painter, root, nowNanos, 1.0);
    painter.restore();
}

LayerView::LayerView(QWidget* parent, int overhang) : QWidget(parent), overhang_(overhang) {
    setAttribute(Qt::WA_TranslucentBackground);
    animationTimer_.setInterval(16);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { update(); });
    root_.setChangeHandler([this] { update(); });
}

void LayerView::setViewFrame(const QRect& frame) {
    // Qt may hold back the resize event of a hidden widget until it is shown, so the root frame is
    // brought up to date directly as well.
    setGeometry(frame.adjusted(-overhang_, -overhang_, overhang_, overhang_));
    syncRootFrame();
}

Point LayerView::toLayerPoint(QPointF p) const {
    // With height 120 and overhang 10, widget y 110 becomes 0 and widget y 10 becomes 100.
    return {p.x() - overhang_, (height() - overhang_) - p.y()};
}

void LayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncRootFrame();
}

void LayerView::syncRootFrame() {
    const Rect bounds{{0, 0}, {static_cast<double>(width() - 2 * overhang_), static_cast<double>(height() - 2 * overhang_)}};
    // An equal frame is not written again, as every write asks for another repaint.
    if (root_.frame() == bounds) return;
    Transaction tx;
    // Without this the root would glide to its new size behind the widget, which has already
    // changed.
    Transaction::setDisableActions(true);
    root_.setFrame(bounds);
}

void LayerView::paintEvent(QPaintEvent*) {
    const std::int64_t t = platform::clock().steadyNanos();
    QPainter painter(this);
    painter.translate(overhang_, overhang_);
    paintLayerTree(painter, root_, height() - 2 * overhang_, t);
    // Keep repainting while something moves; stop once everything has come to rest.
    if (root_.isAnimating(t)) {
        if (!animationTimer_.isActive()) animationTimer_.start();
    } else {
        // An animation that counts as finished at `t` was also drawn with its final value at `t`,
        // so stopping here leaves the finished picture on screen.
        animationTimer_.stop();
    }
}

}  // namespace layers
