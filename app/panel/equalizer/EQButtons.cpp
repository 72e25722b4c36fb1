/*
 * Implements the equalizer card's background, its text buttons and a fade for whole widgets on top
 * of layer models. State changes are written to a layer inside a transaction that sets the
 * duration, and painting then reads the layer's presentation values for the current clock time.
 * The buttons repaint through the layers' change handlers, and a timer keeps frames coming while a
 * layer animates. AlphaFade follows the same scheme but passes the value to a graphics effect
 * instead of painting it.
 */
#include "app/panel/equalizer/EQButtons.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/panel/views/SystemColors.h"
#include "platform/clock/Clock.h"

namespace panel {

using layers::Transaction;

namespace {
constexpr double kHoverSeconds = 0.2;
// About 60 frames a second; a 0.2 s hover change gets roughly 12 of them.
constexpr int kAnimationTickMs = 16;

std::int64_t now() { return platform::clock().steadyNanos(); }

void write(double seconds, const std::function<void()>& change) {
    // The transaction object lives until the function returns, so the change runs inside it. A
    // duration of 0 or less switches the implicit animations off, and the new values apply at
    // once.
    Transaction tx;
    Transaction::setDisableActions(seconds <= 0);
    Transaction::setAnimationDuration(seconds);
    change();
}
}  // namespace

// ---- EQBackgroundView ----

EQBackgroundView::EQBackgroundView(QWidget* parent) : LayerView(parent) {
    // The background only decorates, so mouse events pass through to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    write(0, [&] {
        layer().setCornerRadius(8);
        layer().setMasksToBounds(true);
        layer().setBorderWidth(1);
        layer().setBorderColor(colors::labelColor.withAlpha(0.1));
        gradient_ = layer().addSublayer();
        // The start point is the bottom edge: tinted there, clear at the top.
        gradient_->setGradient({{colors::systemBlue.withAlpha(0.2), colors::clear}, {0.5, 0}, {0.5, 1}});
    });
}

void EQBackgroundView::resizeEvent(QResizeEvent* event) {
    LayerView::resizeEvent(event);
    // The size is read after the base class has handled the resize. Without animation, the tint
    // keeps to the card's edges while it is being resized.
    write(0, [&] { gradient_->setFrame({{0, 0}, layer().frame().size}); });
}

// ---- EQStyledButton ----

EQStyledButton::EQStyledButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    animationTimer_.setInterval(kAnimationTickMs);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { update(); });
    // A change to either layer asks for a repaint, and paintEvent starts the timer if that change
    // is animated. Setters therefore need not touch the timer.
    style_.setChangeHandler([this] { update(); });
    tint_.setChangeHandler([this] { update(); });
    write(0, [&] { tint_.setBackgroundColor(colors::white); });
}

void EQStyledButton::setAlpha(double alpha, double seconds) {
    write(seconds, [&] { style_.setOpacity(alpha); });
}

void EQStyledButton::setContentTint(const layers::Color& tint, double seconds) {
    write(seconds, [&] { tint_.setBackgroundColor(tint); });
}

QSize EQStyledButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSize pad = padding();
    // Padding is the total for both sides, not per side: with {6, 5}, text of 40 by 14 gives 46 by
    // 19.
    return {metrics.horizontalAdvance(text()) + pad.width(), metrics.height() + pad.height()};
}

void EQStyledButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    write(0, [&] { style_.setFrame({{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}}); });
}

void EQStyledButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    updateStyleForHover(true);
}

void EQStyledButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    updateStyleForHover(false);
}

void EQStyledButton::paintEvent(QPaintEvent*) {
    // One time for the whole frame, so background, glow, alpha and text colour all belong to the
    // same moment of the animation.
    const std::int64_t t = now();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    layers::paintLayerTree(painter, style_, height(), t);

    const QFontMetrics metrics(font());
    // Centres the text by its font metrics. In a button 60 by 20, text 40 wide and 14 high with an
    // ascent of 11 starts at x = 10 on the baseline y = 14.
    const double x = (width() - metrics.horizontalAdvance(text())) / 2.0;
    const double baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
    QPainterPath path;
    path.addText(QPointF(x, baseline), font(), text());
    // The glyphs are not part of the layer tree, so the button's alpha has to be applied to them
    // separately. It covers the glow as well.
    painter.setOpacity(std::clamp(style_.presentationOpacity(t), 0.0, 1.0));
    paintGlow(painter, path, t);
    QColor color = layers::toQColor(tint_.presentationBackgroundColor(t));
    // Pressed feedback exists only in this frame's colour; the tint layer keeps its value. A
    // factor of 130 divides the brightness by 1.3.
    if (isDown()) color = color.darker(130);
    painter.fillPath(path, color);

    // The timer's update() leads back here, so the animation drives itself until a frame is
    // painted at a time when neither layer is animating.
    if (style_.isAnimating(t) || tint_.isAnimating(t)) {
        if (!animationTimer_.isActive()) animationTimer_.start();
    } else {
        animationTimer_.stop();
    }
}

// ---- OptimizerTitleButton ----

OptimizerTitleButton::OptimizerTitleButton(QWidget* parent) : EQStyledButton(parent) {
    write(0, [&] {
        style_.setBackgroundColor(colors::clear);
        style_.setShadowColor(colors::white);
        style_.setShadowOpacity(0);
        style_.setShadowRadius(4);
        style_.setShadowOffset({0, 0});
    });
}

void OptimizerTitleButton::updateStyleForHover(bool hover) {
    write(kHoverSeconds, [&] { style_.setShadowOpacity(hover && isEnabled() ? 0.6 : 0.0); });
}

void OptimizerTitleButton::paintGlow(QPainter& painter, const QPainterPath& text, std::int64_t nowNanos) {
    const double glow = std::clamp(style_.presentationShadowOpacity(nowNanos), 0.0, 1.0);
    if (glow <= 0) return;
    // The layer has no fill to cast a shadow, so the glow is drawn around the glyphs themselves:
    // widening strokes, faint at the edge.
    const double radius = style_.shadowRadius();
    // With radius 4 the strokes are 8, about 5.3 and about 2.7 wide. At a glow of 0.6 each has
    // alpha 0.108, and where all three overlap they add up to about 0.29. The fill drawn
    // afterwards covers the part inside the glyphs.
    for (int i = 3; i >= 1; --i) {
        QColor c = layers::toQColor(style_.shadowColor());
        c.setAlphaF(static_cast<float>(glow * 0.18));
        painter.strokePath(text, QPen(c, radius * i / 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

void OptimizerTitleButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Enabling the button under a resting pointer brings no new enter event, so the remembered
    // hover state decides whether the glow returns.
    if (event->type() == QEvent::EnabledChange) updateStyleForHover(isHovered());
}

// ---- EQPresetButton ----

EQPresetButton::EQPresetButton(QWidget* parent) : EQStyledButton(parent) {
    write(0, [&] {
        style_.setBorderWidth(0.5);
        style_.setCornerRadius(4);
        style_.setShadowColor(colors::systemBlue);
        style_.setShadowRadius(4);
        style_.setShadowOffset({0, 0});
    });
    setContentTint(colors::systemBlue, 0);
    // The plain style, at once.
    write(0, [&] {
        // The same values as updateStyleForHover(false), which would animate them over 0.2 s. The
        // two places have to be changed together.
        style_.setBackgroundColor(colors::systemBlue.withAlpha(0.3));
        style_.setBorderColor(colors::systemBlue.withAlpha(0.5));
        style_.setShadowOpacity(0);
    });
}

void EQPresetButton::updateStyleForHover(bool hover) {
    const bool lit = hover && isEnabled();
    write(kHoverSeconds, [&] {
        style_.setBackgroundColor(colors::systemBlue.withAlpha(lit ? 0.6 : 0.3));
        style_.setBorderColor(colors::systemBlue.withAlpha(lit ? 0.9 : 0.5));
        style_.setShadowOpacity(lit ? 0.8 : 0.0);
    });
}

void EQPresetButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Passes false whatever the pointer does, so the button takes the plain style here and lights
    // up at the next enter event.
    if (event->type() == QEvent::EnabledChange) updateStyleForHover(false);
}

void EQPresetButton::mousePressEvent(QMouseEvent* event) {
    // Stored before the base class handles the press, so slots of the pressed and clicked signals
    // already find them. A click() made from code leaves the earlier value.
    clickModifiers_ = event->modifiers();
    QAbstractButton::mousePressEvent(event);
}

// ---- AlphaFade ----

AlphaFade::AlphaFade(QWidget* widget) : QObject(widget), effect_(new QGraphicsOpacityEffect(widget)) {
    effect_->setOpacity(1.0);
    // The widget takes ownership of the effect and deletes it if another one is installed, so
    // effect_ stays valid only while no other code sets an effect on this widget.
    widget->setGraphicsEffect(effect_);
    timer_.setInterval(kAnimationTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { apply(); });
}

void AlphaFade::setAlpha(double alpha, double seconds) {
    write(seconds, [&] { model_.setOpacity(alpha); });
    // model_ has no change handler, so apply() has to be called here: it shows an immediate change
    // and starts the timer for an animated one.
    apply();
}

double AlphaFade::presentedAlpha() const { return std::clamp(model_.presentationOpacity(now()), 0.0, 1.0); }

void AlphaFade::apply() {
    effect_->setOpacity(presentedAlpha());
    if (model_.isAnimating(now())) {
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
    }
}

}  // namespace panel
