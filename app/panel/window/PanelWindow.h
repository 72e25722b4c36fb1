#pragma once
// The status panel as its delegate drives it, free of the toolkit: the window, its content (the
// panel's controller), the application around it and the shell's calls back. StatusPanel
// (qt/) is the window on Qt; tests drive models of these.

#include <functional>
#include <memory>

#include "platform/app/Geometry.h"

namespace panel {

using platform::app::Rect;
using platform::app::Size;

// The panel's content: its controller and view.
class PanelContent {
public:
    virtual ~PanelContent() = default;
    virtual void loadView() {}
    virtual Size preferredContentSize() const = 0;
    virtual void updateUI() {}
    virtual void setSystemVolume(float) {}
    virtual void setSystemMute(bool) {}
    virtual void resetAndRebuild() {}
};

// What the window reports to its delegate, on the main thread.
class PanelWindowEvents {
public:
    virtual ~PanelWindowEvents() = default;
    // False keeps the window: it is only ever hidden.
    virtual bool windowShouldClose() = 0;
    virtual void windowDidResignKey() = 0;
    virtual void windowDidMove() = 0;
    virtual void windowDidResize() = 0;
};

class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    // Owned by the window for as long as it lives.
    virtual PanelContent& content() = 0;
    virtual Rect frame() const = 0;
    // With display and without animation.
    virtual void setFrame(const Rect& frame) = 0;
    // Keeps the top edge where it is.
    virtual void setContentSize(Size size) = 0;
    virtual bool isVisible() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderOut() = 0;
    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    // The window system hides the window when the application deactivates.
    virtual void setHidesOnDeactivate(bool hides) = 0;
    virtual bool inLiveResize() const = 0;
};

// Where a mouse-down seen by the application's local monitor happened.
enum class ClickedWindow { Panel, StatusItem, Other };

// A local event monitor: it sees this application's mouse-down events and passes them on. It is
// removed when the object goes, also from inside its own handler.
class EventMonitor {
public:
    virtual ~EventMonitor() = default;
};

// The application around the panel.
class PanelApplication {
public:
    virtual ~PanelApplication() = default;
    virtual bool isActive() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual bool mouseButtonPressed() const = 0;
    virtual std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(std::function<void(ClickedWindow)> handler) = 0;
};

// The application delegate's calls the panel makes when it shows or hides.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual void postUIHeartbeat() = 0;
    virtual void updateSystemVolume() = 0;
    virtual void updateSystemMute() = 0;
};

// Builds the content (loading its view) and a window of the content's preferred size around it,
// reporting to `events`.
using MakePanel = std::function<std::unique_ptr<PanelWindow>(PanelWindowEvents& events)>;

}  // namespace panel
