#pragma once
// Test backends of the platform services: models a test drives and reads.

#include <utility>

#include "platform/app/Services.h"
#include "platform/app/UrlLoading.h"

namespace platform::app {

class InjectedSleepWake final : public SleepWake {
public:
    bool observe(std::function<void()> willSleep, std::function<void()> didWake) override {
        willSleep_ = std::move(willSleep);
        didWake_ = std::move(didWake);
        return available;
    }
    void stopObserving() override { willSleep_ = didWake_ = nullptr; }

    void sleep() { if (willSleep_) willSleep_(); }
    void wake() { if (didWake_) didWake_(); }
    bool observing() const { return static_cast<bool>(willSleep_); }

    bool available = true;

private:
    std::function<void()> willSleep_, didWake_;
};

class StatusItemModel final : public StatusItem {
public:
    bool isAvailable() const override { return available; }
    void show(const std::string& iconPath) override { shown = true; icon = iconPath; }
    void hide() override { shown = false; }
    void setClickHandler(std::function<void()> onClick) override { click_ = std::move(onClick); }
    void setMenu(std::string toggleTitle, std::function<void()> onToggle, std::string quitTitle,
                 std::function<void()> onQuit) override {
        menuToggleTitle = std::move(toggleTitle);
        menuQuitTitle = std::move(quitTitle);
        toggle_ = std::move(onToggle);
        quit_ = std::move(onQuit);
    }
    std::optional<Rect> buttonFrame() const override { return frame; }

    void click() { if (click_) click_(); }
    void chooseToggle() { if (toggle_) toggle_(); }
    void chooseQuit() { if (quit_) quit_(); }

    bool available = true;
    bool shown = false;
    std::string icon, menuToggleTitle, menuQuitTitle;
    std::optional<Rect> frame;

private:
    std::function<void()> click_, toggle_, quit_;
};

class ScreenList final : public Screens {
public:
    std::vector<ScreenInfo> screens() const override { return list; }
    Point pointerLocation() const override { return pointer; }

    std::vector<ScreenInfo> list{{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1055}}}};
    Point pointer{960, 540};
};

// Trust granted, events injected by the test.
class InjectedEventTap final : public EventTap {
public:
    bool isTrusted(bool prompt) override {
        if (prompt) ++prompts;
        return trusted;
    }
    bool create(std::function<void(int, KeyEvent&)> callback) override {
        if (!creatable) return false;
        callback_ = std::move(callback);
        enabled = true;
        return true;
    }
    void setEnabled(bool on) override { enabled = on; }
    void destroy() override { callback_ = nullptr; enabled = false; }
    bool exists() const override { return static_cast<bool>(callback_); }

    // Delivers an event as the system would and returns it as it leaves the tap.
    KeyEvent deliver(int type, KeyEvent event) {
        if (callback_) callback_(type, event);
        return event;
    }

    bool trusted = true;
    bool creatable = true;
    bool enabled = false;
    int prompts = 0;

private:
    std::function<void(int, KeyEvent&)> callback_;
};

// Records every alert and answers with the scripted choices in turn (then the first button).
class ScriptedAlerts final : public Alerts {
public:
    struct Shown {
        Style style;
        std::string title, message;
        std::vector<std::string> buttons;
        std::optional<AlertIcon> centeredIcon;  // set for a centred alert
    };
    int runModal(Style style, const std::string& title, const std::string& message,
                 const std::vector<std::string>& buttons) override {
        shown.push_back({style, title, message, buttons, std::nullopt});
        return nextAnswer();
    }
    int runCentered(const CenteredAlert& alert) override {
        shown.push_back({Style::Informational, alert.title, alert.message, alert.buttons, alert.icon});
        return nextAnswer();
    }

    std::vector<Shown> shown;
    std::vector<int> answers;

private:
    int nextAnswer() {
        if (answers.empty()) return 0;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// Records every address it is asked to open and opens it (in the record) only when the real
// opener would.
class RecordedUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        asked.push_back(url);
        if (!isHttpsUrl(url)) return false;
        opened.push_back(url);
        return true;
    }

    std::vector<std::string> asked, opened;
};

// The test backends of the services a run loop and defaults do not cover, for a delegate that
// runs on its own (the gallery's panel, benchmarks).
struct TestServiceModels {
    Services services(RunLoop& runLoop, UserDefaults& defaults, std::string bundlePath = {},
                      std::string preferredLanguage = "en") {
        return Services{runLoop, defaults, sleepWake, statusItem, screens, eventTap, alerts, std::move(bundlePath),
                        std::move(preferredLanguage)};
    }
    InjectedSleepWake sleepWake;
    StatusItemModel statusItem;
    ScreenList screens;
    InjectedEventTap eventTap;
    ScriptedAlerts alerts;
};

}  // namespace platform::app
