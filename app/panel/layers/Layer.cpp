/*
 * Stores the values of a layer tree and the short animations that lead from the old look to the
 * new one. A setter whose property can animate asks its presentation getter what is on screen,
 * passes that and the new value to animate(), and then stores the value and reports it through
 * wrote(), which climbs to the root's change handler. The presentation getters work out a running
 * animation's value from the time they are given, so nothing has to be advanced between frames.
 * Transaction keeps a stack of settings per thread, which animate() reads at the moment of the
 * write.
 */
#include "app/panel/layers/Layer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/clock/Clock.h"

namespace layers {

namespace {

struct TransactionState {
    bool disableActions = false;
    double duration = Transaction::kDefaultDuration;
};

// The open scopes of this thread; the front holds what applies outside every scope.
std::vector<TransactionState>& transactionStack() {
    // Starts with one entry that no Transaction pushed, so back() is valid even when no scope is
    // open; a stack size of 1 therefore means "outside every scope".
    thread_local std::vector<TransactionState> stack{TransactionState{}};
    return stack;
}

using Value = std::array<double, 4>;

// Animatable values travel as four doubles, so one interpolation serves them all; unused places
// hold 0 on both sides and do not disturb the comparison in animate().
Value valueOf(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
Value valueOf(const Color& c) { return {c.r, c.g, c.b, c.a}; }
Value valueOf(double v) { return {v, 0, 0, 0}; }
Value valueOf(Scale s) { return {s.x, s.y, 0, 0}; }

Rect rectOf(const Value& v) { return Rect{{v[0], v[1]}, {v[2], v[3]}}; }
Color colorOf(const Value& v) { return {v[0], v[1], v[2], v[3]}; }
Scale scaleOf(const Value& v) { return {v[0], v[1]}; }

std::int64_t now() { return platform::clock().steadyNanos(); }

}  // namespace

Transaction::Transaction() { transactionStack().push_back(transactionStack().back()); }
// Pops whatever is on top, so scopes must end in reverse order of their creation and on the thread
// that opened them.
Transaction::~Transaction() { transactionStack().pop_back(); }
// Outside every scope the settings stay as they are: a setting made there would never end.
void Transaction::setDisableActions(bool disable) {
    if (transactionStack().size() > 1) transactionStack().back().disableActions = disable;
}
void Transaction::setAnimationDuration(double seconds) {
    if (transactionStack().size() > 1) transactionStack().back().duration = seconds;
}
bool Transaction::disableActions() { return transactionStack().back().disableActions; }
double Transaction::animationDuration() { return transactionStack().back().duration; }

Layer::~Layer() = default;

void Layer::wrote(Property p) {
    ++writes_[static_cast<std::size_t>(p)];
    changed();
}

void Layer::changed() {
    const Layer* root = this;
    while (root->superlayer_) root = root->superlayer_;
    if (root->onChange_) root->onChange_();
}

// Has to run before the setter stores the new value, because the presentation getter behind
// `onScreen` falls back to the stored one. An earlier animation of `p` is dropped, which leaves at
// most one per property: an opacity halfway from 0 to 1 that is set back to 0 starts again from
// 0.5, without a jump.
void Layer::animate(Property p, const Value& onScreen, const Value& target) {
    const std::int64_t t = now();
    std::erase_if(animations_, [&](const Animation& a) {
        return a.property == p || t >= a.startNanos + a.durationNanos;
    });
    const double seconds = Transaction::animationDuration();
    // The old animation is already gone here, so a write with actions disabled also ends a running
    // movement at once. The negated comparison turns away a NaN duration as well as zero and
    // negative ones.
    if (Transaction::disableActions() || !(seconds > 0) || onScreen == target) return;
    animations_.push_back({p, onScreen, target, t, static_cast<std::int64_t>(std::llround(seconds * 1e9))});
    ++animationsStarted_;
}

// The pointer leads into animations_ and holds only until the next animate() on this layer.
const Layer::Animation* Layer::animationOf(Property p, std::int64_t nowNanos) const {
    for (const auto& a : animations_)
        if (a.property == p && nowNanos < a.startNanos + a.durationNanos) return &a;
    return nullptr;
}

Layer::Value Layer::presented(Property p, const Value& model, std::int64_t nowNanos) const {
    const Animation* a = animationOf(p, nowNanos);
    if (!a) return model;
    // A time before the start, such as a frame time read just before the write, is held at 0 and
    // shows the `from` value.
    const double linear = std::clamp(static_cast<double>(nowNanos - a->startNanos) / static_cast<double>(a->durationNanos), 0.0, 1.0);
    // A quarter of the way in gives 0.0625 * 2.5 = 0.15625, so a move from 0 to 100 stands at
    // 15.625; halfway gives exactly 0.5.
    const double eased = linear * linear * (3.0 - 2.0 * linear);  // ease in and out
    Value v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = a->from[i] + (a->to[i] - a->from[i]) * eased;
    return v;
}

bool Layer::isAnimating(std::int64_t nowNanos) const {
    for (const auto& a : animations_)
        if (nowNanos < a.startNanos + a.durationNanos) return true;
    return std::any_of(sublayers_.begin(), sublayers_.end(), [&](const auto& s) { return s->isAnimating(nowNanos); });
}

std::uint64_t Layer::totalWriteCount() const { return std::accumulate(writes_.begin(), writes_.end(), std::uint64_t{0}); }

void Layer::setFrame(const Rect& r) {
    const std::int64_t t = now();
    animate(Property::Frame, valueOf(presentationFrame(t)), valueOf(r));
    frame_ = r;
    wrote(Property::Frame);
}

void Layer::setOpacity(double v) {
    animate(Property::Opacity, valueOf(presentationOpacity(now())), valueOf(v));
    opacity_ = v;
    wrote(Property::Opacity);
}

void Layer::setBackgroundColor(const Color& c) {
    animate(Property::BackgroundColor, valueOf(presentationBackgroundColor(now())), valueOf(c));
    backgroundColor_ = c;
    wrote(Property::BackgroundColor);
}

void Layer::setShadowColor(const Color& c) {
    animate(Property::ShadowColor, valueOf(presentationShadowColor(now())), valueOf(c));
    shadowColor_ = c;
    wrote(Property::ShadowColor);
}

void Layer::setShadowOpacity(double v) {
    animate(Property::ShadowOpacity, valueOf(presentationShadowOpacity(now())), valueOf(v));
    shadowOpacity_ = v;
    wrote(Property::ShadowOpacity);
}

void Layer::setShadowRadius(double v) {
    animate(Property::ShadowRadius, valueOf(presentationShadowRadius(now())), valueOf(v));
    shadowRadius_ = v;
    wrote(Property::ShadowRadius);
}

void Layer::setTransform(Scale s) {
    animate(Property::Transform, valueOf(presentationTransform(now())), valueOf(s));
    transform_ = s;
    wrote(Property::Transform);
}

// The rest change at once: nothing draws them part-way.
void Layer::setGradient(Gradient g) {
    gradient_ = std::move(g);
    wrote(Property::Gradient);
}
void Layer::setCornerRadius(double v) {
    cornerRadius_ = v;
    wrote(Property::CornerRadius);
}
void Layer::setBorderWidth(double v) {
    borderWidth_ = v;
    wrote(Property::BorderWidth);
}
void Layer::setBorderColor(const Color& c) {
    borderColor_ = c;
    wrote(Property::BorderColor);
}
void Layer::setShadowOffset(Point p) {
    shadowOffset_ = p;
    wrote(Property::ShadowOffset);
}
void Layer::setAnchorPoint(Point p) {
    anchorPoint_ = p;
    wrote(Property::AnchorPoint);
}
void Layer::setMasksToBounds(bool v) {
    masksToBounds_ = v;
    wrote(Property::MasksToBounds);
}

// `layer` must not be null. The returned pointer survives later additions, since growing the
// vector moves the owning pointers and not the layers; it dangles after removeAllSublayers().
Layer* Layer::addSublayer(std::unique_ptr<Layer> layer) {
    layer->superlayer_ = this;
    layer->onChange_ = nullptr;  // only a root reports changes
    sublayers_.push_back(std::move(layer));
    wrote(Property::Sublayers);
    return sublayers_.back().get();
}

void Layer::removeAllSublayers() {
    sublayers_.clear();
    wrote(Property::Sublayers);
}

Rect Layer::presentationFrame(std::int64_t t) const { return rectOf(presented(Property::Frame, valueOf(frame_), t)); }
double Layer::presentationOpacity(std::int64_t t) const { return presented(Property::Opacity, valueOf(opacity_), t)[0]; }
Color Layer::presentationBackgroundColor(std::int64_t t) const {
    return colorOf(presented(Property::BackgroundColor, valueOf(backgroundColor_), t));
}
Color Layer::presentationShadowColor(std::int64_t t) const {
    return colorOf(presented(Property::ShadowColor, valueOf(shadowColor_), t));
}
double Layer::presentationShadowOpacity(std::int64_t t) const {
    return presented(Property::ShadowOpacity, valueOf(shadowOpacity_), t)[0];
}
double Layer::presentationShadowRadius(std::int64_t t) const {
    return presented(Property::ShadowRadius, valueOf(shadowRadius_), t)[0];
}
Scale Layer::presentationTransform(std::int64_t t) const { return scaleOf(presented(Property::Transform, valueOf(transform_), t)); }

}  // namespace layers
