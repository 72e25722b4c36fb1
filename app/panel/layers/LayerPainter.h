#pragma once
// Paints a layer tree with QPainter, and the widget that hosts one.

#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "app/panel/layers/Layer.h"

class QPainter;

namespace layers {

QColor toQColor(const Color& c);

// Paints `root` and its sublayers as they are on screen at `nowNanos`, into a widget `height`
// points high (the tree's y grows upwards, the toolkit's downwards).
void paintLayerTree(QPainter& painter, const Layer& root, double height, std::int64_t nowNanos);

// A widget whose whole look is its layer tree: its root layer spans the view's frame, and it
// repaints after every change in the tree and while an animation runs.
//
// A widget cannot draw outside its rectangle, so a view whose layers glow beyond their frame is
// given an overhang: the widget is that much larger on every side than the view's frame, and
// whoever places it places the larger widget (viewFrame() stays what was asked for).
class LayerView : public QWidget {
public:
    explicit LayerView(QWidget* parent = nullptr, int overhang = 0);

    Layer& layer() { return root_; }
    const Layer& layer() const { return root_; }

    // Where the view is in its parent and how large, without the overhang.
    QRect viewFrame() const { return geometry().adjusted(overhang_, overhang_, -overhang_, -overhang_); }
    void setViewFrame(const QRect& frame);
    int overhang() const { return overhang_; }
    QSize sizeHint() const override { return size(); }

    // A point in the widget (y down) in the root layer's coordinates (y up).
    Point toLayerPoint(QPointF widgetPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncRootFrame();
    int overhang_;
    Layer root_;
    QTimer animationTimer_;
};

}  // namespace layers
