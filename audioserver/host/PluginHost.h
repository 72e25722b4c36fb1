#pragma once
// Loads the plug-ins of a plug-in folder into an audio system: opens each bundle, asks its
// factory for the audio server plug-in type, gives the driver its host interface (property
// notices, per-plug-in storage, configuration-change requests), and lists the driver's devices in
// the system's device list under IDs of the system's own.
//
// Initialisation can be held back (`initializeNow` false, then initialize()), so a plug-in sees
// storage "not ready" during its factory call and for as long as a test wants.

#include <memory>
#include <string>
#include <vector>

#include "audioserver/AudioSystem.h"
#include "audioserver/host/HostStorage.h"
#include "audioserver/host/PluginBundle.h"
#include "audioserver/host/PluginDevice.h"

namespace audioserver {

struct PluginHostOptions {
    std::string pluginFolder;   // holds "*.driver" bundles
    std::string storageFolder;  // one "<bundle identifier>.json" per plug-in; empty: memory only
    bool initializeNow = true;
};

class PluginHost {
public:
    PluginHost(AudioSystem& system, PluginHostOptions options);
    // Releases every driver (after stopping the IO of its devices).
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads every bundle of the folder not loaded yet. Returns one message per bundle that failed.
    std::vector<std::string> loadAll();
    // Loads one bundle; false with `error` set on failure.
    bool load(const std::string& bundlePath, std::string& error);
    // Initialises the drivers loaded so far that were held back.
    void initialize();

    // The system's ID of the first device whose UID is `uid`, or 0.
    AudioObjectID deviceWithUID(const std::string& uid) const;
    const std::vector<std::shared_ptr<PluginDevice>> devices() const;
    std::size_t pluginCount() const { return plugins_.size(); }
    HostStorage* storageOf(std::size_t plugin) const;

    struct Plugin;

private:

    AudioSystem& system_;
    PluginHostOptions options_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace audioserver
