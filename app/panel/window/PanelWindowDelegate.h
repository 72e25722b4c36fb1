#pragma once
// The status panel's delegate: creates the panel once, shows it under the status item or where
// the user left it, hides it (it is never closed), saves and restores its frame, and applies the
// pin and always-on-top switches. It is the shell's panel seam, so the application delegate's
// launch, status item click, reveal notice and quit reach the window through it; the application
// delegate keeps `isPinned` and `isAlwaysOnTop`, stores them and passes them on here.
//
// Main thread only. Free of the toolkit: the window, the application and the content come in
// through the interfaces of PanelWindow.h.

#include <memory>

#include "app/panel/window/PanelPlacement.h"
#include "app/panel/window/PanelWindow.h"
#include "app/shell/Seams.h"
#include "platform/app/Services.h"

namespace panel {

class PanelWindowDelegate final : public shell::PanelSeam, public PanelWindowEvents {
public:
    PanelWindowDelegate(platform::app::UserDefaults& defaults, const platform::app::Screens& screens,
                        const platform::app::StatusItem& statusItem, PanelApplication& application,
                        MakePanel makePanel);
    ~PanelWindowDelegate() override;
    PanelWindowDelegate(const PanelWindowDelegate&) = delete;
    PanelWindowDelegate& operator=(const PanelWindowDelegate&) = delete;

    // The application delegate, once it exists; until then showing and hiding tell nobody.
    void setHost(PanelHost* host) { host_ = host; }

    // --- the shell's seam ---
    bool controllerExists() const override { return popover_ != nullptr; }
    bool isVisible() const override { return popover_ && popover_->isVisible(); }
    void showPopoverAnchored() override;
    void togglePopover() override;
    void updateUI() override;
    void setSystemVolume(float volume) override;
    void setSystemMute(bool mute) override;
    void resetAndRebuild() override;
    void savePinnedFrameIfNeeded() override;
    void setIsPinned(bool pinned) override;
    void setIsAlwaysOnTop(bool onTop) override;

    // --- the window ---
    void ensurePopoverPanel();
    // Sizes and places the panel after the content's preferred size changed.
    void refreshPopoverLayout();
    Rect popoverFrameForContentSize(Size content) const;
    bool restorePinnedFrameIfAvailable();
    bool isFrameUsableOnAnyVisibleScreen(const Rect& frame) const;
    bool isLikelyUserWindowInteraction() const;
    void installOutsideClickMonitor();
    void removeOutsideClickMonitor();
    int windowLevelForCurrentState() const { return windowLevelForState(isAlwaysOnTop_); }

    // --- window delegate ---
    bool windowShouldClose() override;
    void windowDidResignKey() override;
    void windowDidMove() override;
    void windowDidResize() override;

    PanelWindow* popover() const { return popover_.get(); }
    bool isPinned() const { return isPinned_; }
    bool isAlwaysOnTop() const { return isAlwaysOnTop_; }
    bool hasOutsideClickMonitor() const { return outsideClickMonitor_ != nullptr; }

private:
    void onOutsideClick(ClickedWindow where);
    void postUIHeartbeat();
    // Sets the frame as the application's own move, not the user's.
    void setFrameRestoring(const Rect& frame);

    platform::app::UserDefaults& defaults_;
    const platform::app::Screens& screens_;
    const platform::app::StatusItem& statusItem_;
    PanelApplication& application_;
    MakePanel makePanel_;
    PanelHost* host_ = nullptr;

    std::unique_ptr<PanelWindow> popover_;
    std::unique_ptr<EventMonitor> outsideClickMonitor_;
    bool isPinned_ = false;
    bool isAlwaysOnTop_ = false;
    bool isRestoringPosition_ = false;
};

}  // namespace panel
