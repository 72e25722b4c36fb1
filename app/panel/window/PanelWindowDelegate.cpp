/*
 * Owns the single panel window and decides when it appears, where, and when its frame is stored.
 * The window is built on the first show or toggle and from then on only hidden; switches set
 * earlier are kept in members and applied at creation. Showing a hidden panel lays it out first,
 * from the stored frame if a screen can still show it, otherwise next to the status item. The
 * paths here that hide the panel store its frame beforehand, and window reports count as the
 * user's moves only when they pass the checks in windowDidMove and windowDidResize.
 */
#include "app/panel/window/PanelWindowDelegate.h"

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineLog.h"
#include "app/shell/Localization.h"

namespace panel {
namespace {

// The panel's last frame, pinned or not (the names are older than that rule).
constexpr const char* kFrameX = "PinnedWindowFrameX";
constexpr const char* kFrameY = "PinnedWindowFrameY";
constexpr const char* kFrameW = "PinnedWindowFrameW";
constexpr const char* kFrameH = "PinnedWindowFrameH";
// Written together with the four numbers, but read only when at least one of them is missing.
constexpr const char* kFrame = "PinnedWindowFrame";

}  // namespace

// Keeps references to the first four arguments, so they must outlive this object.
PanelWindowDelegate::PanelWindowDelegate(platform::app::UserDefaults& defaults, const platform::app::Screens& screens,
                                         const platform::app::StatusItem& statusItem, PanelApplication& application,
                                         MakePanel makePanel)
    : defaults_(defaults),
      screens_(screens),
      statusItem_(statusItem),
      application_(application),
      makePanel_(std::move(makePanel)) {}

PanelWindowDelegate::~PanelWindowDelegate() {
    // The monitor calls into this object; the window may still report while it goes, and finds
    // no panel then.
    outsideClickMonitor_.reset();
    // Cleared before the window goes, so that nothing reported during its destruction reaches the
    // host. The reset below empties popover_ before deleting the window, which is why the event
    // handlers test it first.
    host_ = nullptr;
    popover_.reset();
}

void PanelWindowDelegate::postUIHeartbeat() {
    if (host_) host_->postUIHeartbeat();
}

// Does nothing once the panel exists. If the factory returns null, popover_ stays empty and the
// next call tries again, so callers must test it afterwards.
void PanelWindowDelegate::ensurePopoverPanel() {
    if (popover_ || !makePanel_) return;
    popover_ = makePanel_(*this);
    if (!popover_) return;
    popover_->setHidesOnDeactivate(!isPinned_);
    popover_->setLevel(windowLevelForCurrentState());

    // Gives the new content a starting volume from the running engine; without a ring it is left
    // alone. The host is asked only after popover_ is set, so a volume or mute it passes back
    // through this object finds the panel.
    if (IsAudioEngineRunning())
        if (const RTSharedBuffer* ring = GetAudioForwarder()->ringHeader())
            popover_->content().setSystemVolume(ForwardingVolume(ring));
    if (host_) {
        host_->updateSystemVolume();
        host_->updateSystemMute();
    }
}

void PanelWindowDelegate::showPopoverAnchored() {
    ensurePopoverPanel();
    if (!popover_) return;
    // Read before anything changes: a panel already on screen is only resized where it stands,
    // while a hidden one is placed before it is shown, so it does not appear in its old position.
    const bool wasVisible = popover_->isVisible();
    popover_->setContentSize(popover_->content().preferredContentSize());
    if (!wasVisible) refreshPopoverLayout();
    popover_->makeKeyAndOrderFront();
    postUIHeartbeat();
    installOutsideClickMonitor();
    application_.activateIgnoringOtherApps();
}

void PanelWindowDelegate::togglePopover() {
    ensurePopoverPanel();
    if (host_) {
        host_->updateSystemVolume();
        host_->updateSystemMute();
    }
    if (!popover_) return;
    // Visible behind an inactive application, a click brings the panel forward.
    if (popover_->isVisible() && application_.isActive()) {
        savePinnedFrameIfNeeded();
        popover_->orderOut();
        postUIHeartbeat();
        removeOutsideClickMonitor();
        return;
    }
    showPopoverAnchored();
}

// A visible panel grows or shrinks downwards from its top edge. A hidden one takes the stored
// frame, whose own size replaces the size just set, and is anchored only when no stored frame can
// be used.
void PanelWindowDelegate::refreshPopoverLayout() {
    if (!popover_) return;
    const Size size = popover_->content().preferredContentSize();
    if (popover_->isVisible()) {
        setFrameRestoring(resizedKeepingTopEdge(popover_->frame(), size));
        return;
    }
    popover_->setContentSize(size);
    if (restorePinnedFrameIfAvailable()) {
        QUORRA_LOG("[QuorraTone] Restored window frame: %s", stringFromRect(popover_->frame()).c_str());
        return;
    }
    setFrameRestoring(popoverFrameForContentSize(size));
}

Rect PanelWindowDelegate::popoverFrameForContentSize(Size content) const {
    return panel::popoverFrameForContentSize(content, statusItem_.buttonFrame(), screens_.screens(),
                                             screens_.pointerLocation());
}

// Marks moves reported while setFrame runs, so that windowDidMove and windowDidResize do not store
// them as the user's. The caller must have checked popover_.
void PanelWindowDelegate::setFrameRestoring(const Rect& frame) {
    isRestoringPosition_ = true;
    popover_->setFrame(frame);
    isRestoringPosition_ = false;
}

void PanelWindowDelegate::savePinnedFrameIfNeeded() {
    if (!popover_) return;
    const Rect f = popover_->frame();
    // Leaves the previously stored frame in place instead of replacing it with an empty one.
    if (f.isEmpty()) return;
    defaults_.setDouble(shell::defaultsKey(kFrameX), f.origin.x);
    defaults_.setDouble(shell::defaultsKey(kFrameY), f.origin.y);
    defaults_.setDouble(shell::defaultsKey(kFrameW), f.size.width);
    defaults_.setDouble(shell::defaultsKey(kFrameH), f.size.height);
    defaults_.setString(shell::defaultsKey(kFrame), stringFromRect(f));
    defaults_.synchronize();
}

// True means the window has already been moved to the stored frame. False means there was nothing
// stored, or that it was unusable and has been erased.
bool PanelWindowDelegate::restorePinnedFrameIfAvailable() {
    if (!popover_) return false;
    Rect frame;
    const char* doubles[] = {kFrameX, kFrameY, kFrameW, kFrameH};
    bool allDoubles = true;
    for (const char* key : doubles) allDoubles = allDoubles && defaults_.exists(shell::defaultsKey(key));
    if (allDoubles) {
        frame = Rect{{defaults_.real(shell::defaultsKey(kFrameX)), defaults_.real(shell::defaultsKey(kFrameY))},
                     {defaults_.real(shell::defaultsKey(kFrameW)), defaults_.real(shell::defaultsKey(kFrameH))}};
    } else {
        const auto text = defaults_.string(shell::defaultsKey(kFrame));
        if (!text || text->empty()) return false;
        // A string of any other form reads as the empty frame, which no screen accepts.
        frame = rectFromString(*text).value_or(Rect{});
    }
    // With one visible frame from x 0 to 1440, a frame stored at x 1500 on a screen since detached
    // fails here. All five keys then go, so the string cannot bring the same frame back on the
    // next attempt.
    if (isFrameUsableOnAnyVisibleScreen(frame)) {
        setFrameRestoring(frame);
        return true;
    }
    for (const char* key : {kFrameX, kFrameY, kFrameW, kFrameH, kFrame}) defaults_.remove(shell::defaultsKey(key));
    defaults_.synchronize();
    return false;
}

bool PanelWindowDelegate::isFrameUsableOnAnyVisibleScreen(const Rect& frame) const {
    return panel::isFrameUsableOnAnyVisibleScreen(frame, screens_.screens());
}

// A guess at who caused a move: a pressed mouse button or a live resize points to the user,
// anything else to the window system.
bool PanelWindowDelegate::isLikelyUserWindowInteraction() const {
    return application_.mouseButtonPressed() || (popover_ && popover_->inLiveResize());
}

void PanelWindowDelegate::installOutsideClickMonitor() {
    // Each show calls this, so an existing monitor is kept; a second one would handle every click
    // twice.
    if (outsideClickMonitor_) return;
    outsideClickMonitor_ = application_.addLocalMouseDownMonitor([this](ClickedWindow where) { onOutsideClick(where); });
}

void PanelWindowDelegate::removeOutsideClickMonitor() { outsideClickMonitor_.reset(); }

// Clicks on the status item are left alone because they lead to togglePopover, which would show
// again a panel hidden here. A pinned panel ignores outside clicks altogether.
void PanelWindowDelegate::onOutsideClick(ClickedWindow where) {
    if (!popover_ || !popover_->isVisible() || where != ClickedWindow::Other || isPinned_) return;
    // The monitor stays until the next resign-key or toggle removes it.
    savePinnedFrameIfNeeded();
    popover_->orderOut();
    postUIHeartbeat();
}

// Turns a request to close into hiding, so the window and its content survive for the next show.
bool PanelWindowDelegate::windowShouldClose() {
    if (!popover_) return true;
    savePinnedFrameIfNeeded();
    popover_->orderOut();
    return false;
}

// Covers what the click monitor cannot see, such as a switch to another application. The monitor
// is removed here and installed again by the next showPopoverAnchored.
void PanelWindowDelegate::windowDidResignKey() {
    if (!popover_ || isPinned_) return;
    savePinnedFrameIfNeeded();
    popover_->orderOut();
    postUIHeartbeat();
    removeOutsideClickMonitor();
}

void PanelWindowDelegate::windowDidMove() {
    if (!popover_ || isRestoringPosition_ || !isLikelyUserWindowInteraction()) return;
    savePinnedFrameIfNeeded();
    QUORRA_LOG("[QuorraTone] User moved window. Saved frame: %s", stringFromRect(popover_->frame()).c_str());
}

void PanelWindowDelegate::windowDidResize() {
    if (!popover_ || isRestoringPosition_ || !isLikelyUserWindowInteraction()) return;
    savePinnedFrameIfNeeded();
    QUORRA_LOG("[QuorraTone] User resized window. Saved frame: %s", stringFromRect(popover_->frame()).c_str());
}

// The flag is stored even without a panel, for ensurePopoverPanel to apply later. Pinning can move
// the panel at once, because a usable stored frame takes precedence over the current one. The
// level depends on isAlwaysOnTop_ alone.
void PanelWindowDelegate::setIsPinned(bool pinned) {
    isPinned_ = pinned;
    if (!popover_) return;
    QUORRA_LOG("[QuorraTone] Setting Pinned: %d (WindowLevel: %ld)", pinned ? 1 : 0,
           static_cast<long>(windowLevelForCurrentState()));
    popover_->setHidesOnDeactivate(!pinned);
    popover_->setLevel(windowLevelForCurrentState());
    // The current frame becomes the pinned frame when none can be restored.
    if (pinned && !restorePinnedFrameIfAvailable()) savePinnedFrameIfNeeded();
}

void PanelWindowDelegate::setIsAlwaysOnTop(bool onTop) {
    isAlwaysOnTop_ = onTop;
    if (!popover_) return;
    QUORRA_LOG("[QuorraTone] Setting AlwaysOnTop: %d (WindowLevel: %ld)", onTop ? 1 : 0,
           static_cast<long>(windowLevelForCurrentState()));
    popover_->setLevel(windowLevelForCurrentState());
}

// This and the calls below never create the panel; without one they are dropped.
void PanelWindowDelegate::updateUI() {
    if (popover_) popover_->content().updateUI();
}

void PanelWindowDelegate::setSystemVolume(float volume) {
    if (popover_) popover_->content().setSystemVolume(volume);
}

void PanelWindowDelegate::setSystemMute(bool mute) {
    if (popover_) popover_->content().setSystemMute(mute);
}

void PanelWindowDelegate::resetAndRebuild() {
    if (popover_) popover_->content().resetAndRebuild();
}

}  // namespace panel
