#pragma once
// The reset to defaults, the login item and the other-virtual-devices switch: the shell's
// settings commands, on the main thread. Made before the delegate (the delegate holds it as its
// settings seam) and attached to it once the delegate exists.

#include <functional>
#include <string_view>

#include "app/shell/Seams.h"
#include "platform/app/LoginItem.h"

namespace shell {

class AppDelegate;

class SettingsController final : public SettingsSeam {
public:
    // `engineCall` sees the name of every plug-in operation the reset makes, just before it is
    // made (tests follow the order with it); may be empty.
    explicit SettingsController(platform::app::LoginItem& loginItem,
                                std::function<void(std::string_view)> engineCall = {});
    void attach(AppDelegate& delegate) { delegate_ = &delegate; }

    bool isRegistered() const override;
    void registerItem() override;
    bool isLaunchAtLogin() const override;
    // Decides by what the system has, not by the switch's new state: a switch out of step with the
    // system is corrected by the next refresh.
    void onToggleLaunchAtLogin(bool requested) override;
    void onToggleShowOtherVirtual() override;
    void onResetToDefaults() override;

private:
    void resetEngineSettings();

    platform::app::LoginItem& loginItem_;
    std::function<void(std::string_view)> engineCall_;
    AppDelegate* delegate_ = nullptr;
};

}  // namespace shell
