#pragma once
// The small widgets of the equalizer card besides the sliders: its background, the title button
// that switches the equalizer, the preset buttons, and the fade of a whole row. Their looks are
// layer models painted by the widgets, so hover and fades animate on the platform clock.

#include <QAbstractButton>
#include <QObject>
#include <QTimer>

#include "app/panel/layers/LayerPainter.h"

class QGraphicsOpacityEffect;

namespace panel {

// The card's look: a rounded, clipped rectangle with a faint border, tinted blue at the bottom
// and clear at the top.
class EQBackgroundView final : public layers::LayerView {
public:
    explicit EQBackgroundView(QWidget* parent = nullptr);
    const layers::Layer& gradientLayer() const { return *gradient_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    layers::Layer* gradient_ = nullptr;
};

// A borderless text button whose background, border, glow and alpha are a layer. The hover
// style follows the pointer's entry and exit; each change animates over 0.2 s.
class EQStyledButton : public QAbstractButton {
public:
    explicit EQStyledButton(QWidget* parent);

    const layers::Layer& styleLayer() const { return style_; }
    // The whole button's alpha, animated over `seconds` (0: at once).
    void setAlpha(double alpha, double seconds);
    // The text colour, animated over `seconds` (0: at once).
    void setContentTint(const layers::Color& tint, double seconds);
    const layers::Color& contentTint() const { return tint_.backgroundColor(); }
    bool isHovered() const { return hovered_; }
    virtual void updateStyleForHover(bool hover) = 0;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Extra width and height around the text.
    virtual QSize padding() const = 0;
    virtual void paintGlow(QPainter&, const QPainterPath&, std::int64_t) {}

    layers::Layer style_;
    layers::Layer tint_;  // its background colour is the text's colour

private:
    bool hovered_ = false;
    QTimer animationTimer_;
};

class OptimizerTitleButton final : public EQStyledButton {
public:
    explicit OptimizerTitleButton(QWidget* parent = nullptr);
    // Hovered and enabled: a white glow around the title.
    void updateStyleForHover(bool hover) override;

protected:
    QSize padding() const override { return {2, 4}; }
    void paintGlow(QPainter& painter, const QPainterPath& text, std::int64_t nowNanos) override;
    void changeEvent(QEvent* event) override;
};

class EQPresetButton final : public EQStyledButton {
public:
    explicit EQPresetButton(QWidget* parent = nullptr);
    // Hovered and enabled: a brighter fill and border with a blue glow.
    void updateStyleForHover(bool hover) override;
    // The keyboard modifiers of the press that made the last click.
    Qt::KeyboardModifiers clickModifiers() const { return clickModifiers_; }

protected:
    QSize padding() const override { return {6, 5}; }
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Qt::KeyboardModifiers clickModifiers_;
};

// A widget's alpha as a fade: the widget and everything in it are drawn at the alpha on screen.
class AlphaFade final : public QObject {
public:
    explicit AlphaFade(QWidget* widget);
    void setAlpha(double alpha, double seconds);
    double alpha() const { return model_.opacity(); }
    double presentedAlpha() const;

private:
    void apply();
    QGraphicsOpacityEffect* effect_;
    layers::Layer model_;
    QTimer timer_;
};

}  // namespace panel
