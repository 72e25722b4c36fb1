/*
 * Reads the version strings of two plug-in bundles, the installed one and the one in the
 * application's resources, and derives one status from them. updateDriverStatus does the file work
 * and stores its result under mutex_; the getters return copies taken under the same lock. Before
 * the first update they give the defaults: not installed, with "Unknown" for the carried copy.
 */
#include "app/driver/DriverManager.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/coreaudio/cf/InfoPlist.h"

namespace driver_install {

std::optional<BundleVersion> readBundleVersion(const std::string& bundle) {
    constexpr std::size_t kLimit = 1 << 20;
    std::ifstream in(bundle + "/Contents/Info.plist", std::ios::binary);
    if (!in) return std::nullopt;
    // The buffer is one byte longer than the limit, so that an oversized file shows itself:
    // 1048576 bytes pass, while 1048577 are refused instead of being parsed cut short.
    std::string xml(kLimit + 1, '\0');
    in.read(xml.data(), static_cast<std::streamsize>(xml.size()));
    xml.resize(static_cast<std::size_t>(in.gcount()));
    // An empty file ends here as nullopt. A dictionary without the two keys goes on and gives a
    // BundleVersion whose members are both empty, which callers treat differently.
    if (xml.size() > kLimit || xml.find("<dict") == std::string::npos) return std::nullopt;
    const auto keys = coreaudio::cf::readInfoPlistStrings(xml);
    auto value = [&keys](const char* key) -> std::optional<std::string> {
        const auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    };
    return BundleVersion{value("CFBundleShortVersionString"), value("CFBundleVersion")};
}

DriverManager::DriverManager(std::string pluginFolder, std::string mainBundle)
    : pluginFolder_(std::move(pluginFolder)), mainBundle_(std::move(mainBundle)) {}

std::string DriverManager::installedPath() const { return pluginFolder_ + "/" + kDriverName + ".driver"; }

std::string DriverManager::resourceCopyPath() const {
    return mainBundle_ + "/Contents/Resources/" + kDriverName + ".driver";
}

void DriverManager::updateDriverStatus() {
    // Files are read before the lock is taken; only the result is published under it.
    const auto bundled = readBundleVersion(resourceCopyPath());
    struct stat st {};
    // Anything that exists at the path counts as installed, even without an Info.plist. A symbolic
    // link is followed, so one with no target counts as not installed.
    const bool installed = ::stat(installedPath().c_str(), &st) == 0;
    const auto installedVersion = installed ? readBundleVersion(installedPath()) : std::nullopt;

    std::lock_guard lock(mutex_);
    if (bundled) {
        versions_.bundledVersion = bundled->version.value_or("Unknown");
        versions_.bundledBuild = bundled->build.value_or("Unknown");
    }  // an unreadable copy keeps what was read before ("Unknown" at first)
    if (!installed) {
        versions_.installedVersion.reset();
        versions_.installedBuild.reset();
    } else {
        // A bundle without a readable Info.plist or without the keys reads as the oldest version.
        versions_.installedVersion = installedVersion && installedVersion->version ? *installedVersion->version : "0.0.0";
        versions_.installedBuild = installedVersion && installedVersion->build ? *installedVersion->build : "0";
    }
    // The status is derived last and under the same lock, so it matches the four strings just
    // stored. A bundle that fell back to "0.0.0" gives an available update against a carried
    // "1.0.0".
    status_ = statusFor(versions_);
}

std::optional<std::string> DriverManager::installedDriverVersion() const {
    std::lock_guard lock(mutex_);
    return versions_.installedVersion;
}
std::optional<std::string> DriverManager::installedDriverBuild() const {
    std::lock_guard lock(mutex_);
    return versions_.installedBuild;
}
std::string DriverManager::bundledDriverVersion() const {
    std::lock_guard lock(mutex_);
    return versions_.bundledVersion;
}
std::string DriverManager::bundledDriverBuild() const {
    std::lock_guard lock(mutex_);
    return versions_.bundledBuild;
}
DriverStatus DriverManager::driverStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace driver_install
