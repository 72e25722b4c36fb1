/*
 * Draws two small LEDs by setting the fill and shadow of a single layer. The constructors set the
 * resting look with actions disabled, and the setters then return early on an unchanged state or
 * change the look inside an animated transaction. LockLedView routes both paths through apply(),
 * so the animation settings come from the caller.
 */
#include "app/panel/views/LedViews.h"

#include "app/panel/views/SystemColors.h"

namespace panel {

using layers::Transaction;

LockLedView::LockLedView(const QRect& frame, QWidget* parent) : LayerView(parent, kGlowOverhang) {
    setViewFrame(frame);
    Transaction tx;
    Transaction::setDisableActions(true);  // the first look appears at once
    layer().setCornerRadius(2);
    layer().setMasksToBounds(false);
    layer().setShadowOffset({0, 0});
    layer().setShadowRadius(4);
    // -1 matches neither lit state, so this draws the idle grey, and a first setState(-1) does
    // nothing.
    apply(-1);
    state_ = -1;
}

void LockLedView::setState(int state) {
    if (state == state_) return;
    state_ = state;
    Transaction tx;
    Transaction::setDisableActions(false);
    Transaction::setAnimationDuration(0.25);
    apply(state);
}

void LockLedView::apply(int state) {
    const bool lit = state == kSyncing || state == kLocked;
    const layers::Color fill = state == kSyncing  ? colors::systemOrange
                               : state == kLocked ? colors::systemGreen
                                                  : colors::secondaryLabelColor;
    layer().setBackgroundColor(fill);
    // The shadow keeps its old colour when the LED goes idle, so the glow fades out in that colour
    // while its opacity drops to 0.
    if (lit) layer().setShadowColor(fill);
    layer().setShadowOpacity(lit ? 0.9 : 0.0);
}

namespace {
constexpr layers::Color kClipOff = colors::secondaryLabelColor.withAlpha(0.2);
}

ClipLedView::ClipLedView(const QRect& frame, QWidget* parent) : LayerView(parent, kGlowOverhang) {
    setViewFrame(frame);
    Transaction tx;
    Transaction::setDisableActions(true);
    layer().setCornerRadius(0);
    layer().setBackgroundColor(kClipOff);
    layer().setShadowOffset({0, 0});
    layer().setShadowOpacity(0);
}

void ClipLedView::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    Transaction tx;
    Transaction::setDisableActions(false);
    // The duration depends on the new state, so lighting and fading run at different speeds.
    Transaction::setAnimationDuration(active ? 0.05 : 0.4);
    if (active) {
        layer().setBackgroundColor(colors::systemRed);
        layer().setShadowColor(colors::systemRed);
        layer().setShadowOpacity(0.8);
        layer().setShadowRadius(3);
        layer().setShadowOffset({0, 0});
    } else {
        layer().setBackgroundColor(kClipOff);
        layer().setShadowOpacity(0);
    }
}

}  // namespace panel
