#pragma once
// A small retained layer model for the custom-drawn views: each view is a tree of layers whose
// properties are changed, never a drawing routine. Coordinates are points with y growing upwards
// inside the superlayer; the painter (LayerPainter.h) flips once for the toolkit.
//
// A property written while the current transaction allows actions animates from what is on screen
// to the new value over the transaction's duration, on the platform clock; a write inside a
// transaction with actions disabled takes effect at once. Every write is counted per property, so
// a caller's change filters can be checked. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/app/Geometry.h"

namespace layers {

using Rect = platform::app::Rect;
using Point = platform::app::Point;

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
    constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// Colours from the start point to the end point, both in the layer's unit square.
struct Gradient {
    std::vector<Color> colors;
    Point startPoint{0.5, 0.0};
    Point endPoint{0.5, 1.0};
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

struct Scale {
    double x = 1, y = 1;
    friend bool operator==(const Scale&, const Scale&) = default;
};

enum class Property : std::size_t {
    Frame,
    Opacity,
    BackgroundColor,
    Gradient,
    CornerRadius,
    BorderWidth,
    BorderColor,
    ShadowColor,
    ShadowOpacity,
    ShadowRadius,
    ShadowOffset,
    AnchorPoint,
    Transform,
    MasksToBounds,
    Sublayers,
    Count
};

// The transaction in force for writes on this thread. Nested scopes inherit their enclosing
// scope's settings until they change them. Without any scope, writes animate over 0.25 s, and the
// setters change nothing there.
class Transaction {
public:
    static constexpr double kDefaultDuration = 0.25;
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    static void setDisableActions(bool disable);
    static void setAnimationDuration(double seconds);
    static bool disableActions();
    static double animationDuration();
};

class Layer {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    ~Layer();

    // Model values: what was last written.
    const Rect& frame() const { return frame_; }
    double opacity() const { return opacity_; }
    const Color& backgroundColor() const { return backgroundColor_; }
    const Gradient& gradient() const { return gradient_; }
    double cornerRadius() const { return cornerRadius_; }
    double borderWidth() const { return borderWidth_; }
    const Color& borderColor() const { return borderColor_; }
    const Color& shadowColor() const { return shadowColor_; }
    double shadowOpacity() const { return shadowOpacity_; }
    double shadowRadius() const { return shadowRadius_; }
    Point shadowOffset() const { return shadowOffset_; }
    Point anchorPoint() const { return anchorPoint_; }
    Scale transform() const { return transform_; }
    bool masksToBounds() const { return masksToBounds_; }

    void setFrame(const Rect& r);
    void setOpacity(double v);
    void setBackgroundColor(const Color& c);
    void setGradient(Gradient g);
    void setCornerRadius(double v);
    void setBorderWidth(double v);
    void setBorderColor(const Color& c);
    void setShadowColor(const Color& c);
    void setShadowOpacity(double v);
    void setShadowRadius(double v);
    void setShadowOffset(Point p);
    void setAnchorPoint(Point p);
    void setTransform(Scale s);
    void setMasksToBounds(bool v);

    // Sublayers are owned by their superlayer and drawn in order, later ones above.
    Layer* addSublayer(std::unique_ptr<Layer> layer);
    Layer* addSublayer() { return addSublayer(std::make_unique<Layer>()); }
    void removeAllSublayers();
    const std::vector<std::unique_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

    // What is on screen at `nowNanos` (steady clock): the model value, or an animation's value.
    Rect presentationFrame(std::int64_t nowNanos) const;
    double presentationOpacity(std::int64_t nowNanos) const;
    Color presentationBackgroundColor(std::int64_t nowNanos) const;
    Color presentationShadowColor(std::int64_t nowNanos) const;
    double presentationShadowOpacity(std::int64_t nowNanos) const;
    double presentationShadowRadius(std::int64_t nowNanos) const;
    Scale presentationTransform(std::int64_t nowNanos) const;

    // True while an animation of this layer or a sublayer has not reached its end.
    bool isAnimating(std::int64_t nowNanos) const;
    // Animations this layer has started (an unchanged value starts none).
    std::uint64_t animationsStarted() const { return animationsStarted_; }
    std::uint64_t writeCount(Property p) const { return writes_[static_cast<std::size_t>(p)]; }
    std::uint64_t totalWriteCount() const;

    // Called on the root of the tree after any change in it (the hosting view repaints).
    void setChangeHandler(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    using Value = std::array<double, 4>;
    struct Animation {
        Property property;
        Value from;
        Value to;
        std::int64_t startNanos;
        std::int64_t durationNanos;
    };

    void wrote(Property p);
    void animate(Property p, const Value& onScreen, const Value& target);
    const Animation* animationOf(Property p, std::int64_t nowNanos) const;
    Value presented(Property p, const Value& model, std::int64_t nowNanos) const;
    void changed();

    Rect frame_{};
    double opacity_ = 1.0;
    Color backgroundColor_{};
    Gradient gradient_{};
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_{0, 0, 0, 1};
    Color shadowColor_{0, 0, 0, 1};
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    Point shadowOffset_{0, -3};
    Point anchorPoint_{0.5, 0.5};
    Scale transform_{};
    bool masksToBounds_ = false;

    std::vector<std::unique_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::vector<Animation> animations_;
    std::array<std::uint64_t, static_cast<std::size_t>(Property::Count)> writes_{};
    std::uint64_t animationsStarted_ = 0;
    std::function<void()> onChange_;
};

}  // namespace layers
