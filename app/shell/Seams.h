#pragma once
// What the shell calls in parts of the application that are built later: the panel window and
// its controller, the plug-in installation, and the settings reset with the login item. Each call stays at its place in
// the launch and the routing; until its part exists the default does nothing.

#include <optional>
#include <string>

namespace shell {

class PanelSeam {
public:
    virtual ~PanelSeam() = default;
    virtual bool controllerExists() const { return false; }
    virtual bool isVisible() const { return false; }
    virtual void showPopoverAnchored() {}
    virtual void togglePopover() {}
    virtual void updateUI() {}
    virtual void setSystemVolume(float) {}
    virtual void setSystemMute(bool) {}
    virtual void resetAndRebuild() {}
    virtual void savePinnedFrameIfNeeded() {}
    virtual void setIsPinned(bool) {}
    virtual void setIsAlwaysOnTop(bool) {}
};

// The plug-in's installation: its state (0 not installed, 1 update available, 2 current), the
// versions the panel shows, and the user's actions on it.
class DriverSeam {
public:
    virtual ~DriverSeam() = default;
    virtual void updateDriverStatus() {}
    virtual int driverStatus() const { return 1; }
    virtual std::optional<std::string> bundledDriverVersion() const { return std::nullopt; }
    virtual std::optional<std::string> bundledDriverBuild() const { return std::nullopt; }
    virtual std::optional<std::string> installedDriverVersion() const { return std::nullopt; }
    virtual std::optional<std::string> installedDriverBuild() const { return std::nullopt; }
    virtual void onInstallDriver() {}
    virtual void onUpdateDriver() {}
    virtual void onUninstallDriver() {}
    virtual void onFullUninstall() {}
};

// The settings reset and the login item.
class SettingsSeam {
public:
    virtual ~SettingsSeam() = default;
    virtual bool isRegistered() const { return false; }
    virtual void registerItem() {}
    virtual bool isLaunchAtLogin() const { return false; }
    virtual void onToggleLaunchAtLogin(bool) {}
    virtual void onToggleShowOtherVirtual() {}
    virtual void onResetToDefaults() {}
};

}  // namespace shell
