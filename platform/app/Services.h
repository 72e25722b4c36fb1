#pragma once
// The platform services the application shell calls, each behind an interface with a Linux
// backend (platform/app/qt) and a test backend (TestServices.h). Product code reaches the
// operating system only through these.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Geometry.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"

namespace platform::app {

// System sleep and wake. `willSleep` runs before the machine sleeps (the backend holds the sleep
// back until it returns); `didWake` after it woke. Both on the main thread.
class SleepWake {
public:
    virtual ~SleepWake() = default;
    // False when the service is not there (no system bus); nothing is then ever delivered.
    virtual bool observe(std::function<void()> willSleep, std::function<void()> didWake) = 0;
    virtual void stopObserving() = 0;
};

// The status item in the desktop's status area.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // False when the desktop has no status area: the application must stay reachable otherwise.
    virtual bool isAvailable() const = 0;
    // Shows the item with the template image at `iconPath`.
    virtual void show(const std::string& iconPath) = 0;
    virtual void hide() = 0;
    virtual void setClickHandler(std::function<void()> onClick) = 0;
    // The small context menu that trays which deliver no click still offer.
    virtual void setMenu(std::string togglePanelTitle, std::function<void()> onToggle, std::string quitTitle,
                         std::function<void()> onQuit) = 0;
    // The item's frame on screen, when the desktop tells it.
    virtual std::optional<Rect> buttonFrame() const = 0;
};

struct ScreenInfo {
    Rect frame;
    Rect visibleFrame;  // without panels and docks
};

class Screens {
public:
    virtual ~Screens() = default;
    // The main screen first.
    virtual std::vector<ScreenInfo> screens() const = 0;
    virtual Point pointerLocation() const = 0;
};

// The keyboard event tap of the fine volume steps and the accessibility trust it needs.
struct KeyEvent {
    int type = 0;
    int subtype = 0;
    long data1 = 0;
    unsigned long long flags = 0;
};

class EventTap {
public:
    virtual ~EventTap() = default;
    // Whether this process may watch and change input events; `prompt` asks the user when not.
    virtual bool isTrusted(bool prompt) = 0;
    // Installs the tap; `callback` sees each system-defined event and may change it in place.
    // The type −2 is delivered when the system disabled the tap.
    virtual bool create(std::function<void(int type, KeyEvent& event)> callback) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void destroy() = 0;
    virtual bool exists() const = 0;
};

// The icon of a centred alert: a symbol by name, or the application's own icon.
struct AlertIcon {
    std::string symbol;  // e.g. "trash.fill"; empty: the application's icon, else "bolt.fill"
    double pointSize = 80;
    bool bold = false;
    bool tintRed = false;  // drawn in the system red
};

// An alert laid out as one centred column (icon 80 x 80, the title in bold 17, the message in 13
// left-aligned and wrapped, all 260 wide) instead of the toolkit's own layout.
struct CenteredAlert {
    std::string title, message;
    AlertIcon icon;
    std::vector<std::string> buttons;
};

// Modal alerts. Returns the index of the button chosen (0 = the first).
class Alerts {
public:
    enum class Style { Informational, Warning, Critical };
    virtual ~Alerts() = default;
    virtual int runModal(Style style, const std::string& title, const std::string& message,
                         const std::vector<std::string>& buttons) = 0;
    // A backend without the centred layout shows it as a plain alert.
    virtual int runCentered(const CenteredAlert& alert) {
        return runModal(Style::Informational, alert.title, alert.message, alert.buttons);
    }
};

struct Services {
    RunLoop& runLoop;
    UserDefaults& defaults;
    SleepWake& sleepWake;
    StatusItem& statusItem;
    Screens& screens;
    EventTap& eventTap;
    Alerts& alerts;
    std::string bundlePath;         // the main bundle
    std::string preferredLanguage;  // the user's system language code, may be empty
};

}  // namespace platform::app
