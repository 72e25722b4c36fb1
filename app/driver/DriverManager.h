#pragma once
// The plug-in's installation as the application sees it: the versions of the installed bundle in
// the audio server's plug-in folder and of the copy in the application's resources, and the
// resulting status. One instance, owned by the program's entry; every property is read and
// written under one lock, so a reader on another thread never sees a half-updated set.

#include <mutex>
#include <optional>
#include <string>

#include "app/driver/DriverVersion.h"

namespace driver_install {

inline constexpr const char* kDriverName = "QuorraToneRT";
inline constexpr const char* kDriverBundleIdentifier = "com.quorratone.driver.rt";

class DriverManager {
public:
    // `pluginFolder`: the audio server's plug-in folder; `mainBundle`: the application bundle.
    DriverManager(std::string pluginFolder, std::string mainBundle);

    // Re-reads both Info.plist files and sets the five properties.
    void updateDriverStatus();

    std::optional<std::string> installedDriverVersion() const;
    std::optional<std::string> installedDriverBuild() const;
    std::string bundledDriverVersion() const;
    std::string bundledDriverBuild() const;
    DriverStatus driverStatus() const;

    const std::string& pluginFolder() const { return pluginFolder_; }
    std::string installedPath() const;     // <plug-in folder>/QuorraToneRT.driver
    std::string resourceCopyPath() const;  // <bundle>/Contents/Resources/QuorraToneRT.driver

private:
    const std::string pluginFolder_, mainBundle_;
    mutable std::mutex mutex_;
    DriverVersions versions_;
    DriverStatus status_ = kDriverNotInstalled;
};

// The "CFBundleShortVersionString" and "CFBundleVersion" of the bundle at `bundle`, each nullopt
// when absent; nullopt as a whole when its Contents/Info.plist does not read. Reads at most 1 MiB.
struct BundleVersion {
    std::optional<std::string> version, build;
};
std::optional<BundleVersion> readBundleVersion(const std::string& bundle);

}  // namespace driver_install
