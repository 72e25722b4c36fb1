#pragma once
// A plug-in bundle in the plug-in folder: "<Name>.driver/Contents/Info.plist" naming its shared
// object ("CFBundleExecutable", under Contents/Linux/) and the factory it exports
// ("QuorraFactoryFunction", or the bundle name + "EntryPoint" when absent).

#include <memory>
#include <string>
#include <vector>

#include "platform/aspl/PluginInterface.h"

namespace audioserver {

class PluginBundle {
public:
    // Every "*.driver" folder directly inside `folder`, in name order.
    static std::vector<std::string> find(const std::string& folder);

    // Opens the bundle's shared object; null with `error` set when anything is missing.
    static std::unique_ptr<PluginBundle> open(const std::string& bundlePath, std::string& error);

    ~PluginBundle();
    PluginBundle(const PluginBundle&) = delete;
    PluginBundle& operator=(const PluginBundle&) = delete;

    // The driver for `typeUUID`, or null when the factory builds none for it.
    aspl::DriverInterface* create(const char* typeUUID) const { return factory_(typeUUID); }

    const std::string& path() const { return path_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& version() const { return version_; }

private:
    PluginBundle() = default;

    std::string path_;
    std::string identifier_;
    std::string version_;
    void* library_ = nullptr;
    aspl::FactoryFunction factory_ = nullptr;
};

}  // namespace audioserver
