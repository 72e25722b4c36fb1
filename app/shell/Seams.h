#pragma once
// What the shell calls in parts of the application that are built later: the panel window and
// its controller, the plug-in installation and the login item. Each call stays at its place in
// the launch and the routing; until its part exists the default does nothing.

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

// The plug-in's installation state: 0 not installed, else installed (with or without update).
class DriverSeam {
public:
    virtual ~DriverSeam() = default;
    virtual void updateDriverStatus() {}
    virtual int driverStatus() const { return 1; }
    virtual void onInstallDriver() {}
};

class LoginItemSeam {
public:
    virtual ~LoginItemSeam() = default;
    virtual bool isRegistered() const { return false; }
    virtual void registerItem() {}
};

}  // namespace shell
