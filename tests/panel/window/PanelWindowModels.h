#pragma once
// Models of the window, its content, the application and the application delegate, recording
// what the panel's delegate asks of them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/panel/window/PanelWindow.h"

namespace paneltest {

using namespace panel;

struct ContentModel final : PanelContent {
    void loadView() override { ++loads; }
    Size preferredContentSize() const override { return preferred; }
    void updateUI() override { ++updates; }
    void setSystemVolume(float v) override { volume = v; }
    void setSystemMute(bool m) override { mute = m; }

    Size preferred{320, 480};
    int loads = 0, updates = 0;
    float volume = -1;
    bool mute = false;
};

class ApplicationModel;

// A window system that reports moves and resizes at once, as the panel's own frame changes do.
class WindowModel final : public PanelWindow {
public:
    WindowModel(PanelWindowEvents& events, ApplicationModel& app, ContentModel content)
        : events_(events), app_(app), content_(std::move(content)) {
        frame_ = Rect{{0, 0}, content_.preferred};
    }

    PanelContent& content() override { return content_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override { change(frame); }
    void setContentSize(Size size) override {
        change(Rect{{frame_.origin.x, frame_.origin.y + frame_.size.height - size.height}, size});
    }
    bool isVisible() const override { return visible; }
    void makeKeyAndOrderFront() override {
        visible = key = true;
        ++fronts;
    }
    void orderOut() override { visible = key = false; }
    int level() const override { return level_; }
    void setLevel(int level) override { level_ = level; }
    void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate = hides; }
    bool inLiveResize() const override { return false; }

    // The user drags the panel by its background.
    void drag(double dx, double dy);
    // The application deactivates or another of its windows becomes key.
    void resignKey() {
        if (!key) return;
        key = false;
        events_.windowDidResignKey();
    }

    ContentModel& contentModel() { return content_; }
    bool visible = false, key = false, hidesOnDeactivate = false;
    int fronts = 0;

private:
    void change(const Rect& frame) {
        const bool moved = frame.origin != frame_.origin, resized = frame.size != frame_.size;
        frame_ = frame;
        if (moved) events_.windowDidMove();
        if (resized) events_.windowDidResize();
    }

    PanelWindowEvents& events_;
    ApplicationModel& app_;
    ContentModel content_;
    Rect frame_;
    int level_ = -1;
};

class ApplicationModel final : public PanelApplication {
public:
    bool isActive() const override { return active; }
    void activateIgnoringOtherApps() override {
        active = true;
        ++activations;
    }
    bool mouseButtonPressed() const override { return buttonDown; }
    std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(std::function<void(ClickedWindow)> handler) override {
        ++monitorsAdded;
        auto slot = std::make_shared<std::function<void(ClickedWindow)>>(std::move(handler));
        monitor_ = slot;
        return std::make_unique<Handle>(slot);
    }

    bool hasMonitor() const { return !monitor_.expired(); }
    // A mouse-down somewhere in the application, as the monitor sees it.
    void click(ClickedWindow where) {
        if (auto slot = monitor_.lock()) {
            auto handler = *slot;
            handler(where);
        }
    }
    // Deactivation as the window system does it: panels that hide on deactivate go, and the key
    // window resigns.
    void deactivate(WindowModel* window) {
        active = false;
        if (!window) return;
        if (window->hidesOnDeactivate) window->visible = false;
        window->resignKey();
    }

    bool active = false, buttonDown = false;
    int activations = 0, monitorsAdded = 0;

private:
    struct Handle final : EventMonitor {
        explicit Handle(std::shared_ptr<std::function<void(ClickedWindow)>> s) : slot(std::move(s)) {}
        std::shared_ptr<std::function<void(ClickedWindow)>> slot;
    };
    std::weak_ptr<std::function<void(ClickedWindow)>> monitor_;
};

inline void WindowModel::drag(double dx, double dy) {
    app_.buttonDown = true;
    change(Rect{{frame_.origin.x + dx, frame_.origin.y + dy}, frame_.size});
    app_.buttonDown = false;
}

}  // namespace paneltest
