/*
 * Turns plug-in bundles into devices of an audio system and serves the C callbacks through which
 * their drivers reach the host. Loading opens a bundle, has its factory create a driver, sets up
 * storage and the callback table, wraps each listed device, and only then, unless held back,
 * initialises the driver with that table. From then on calls also come in the other direction:
 * each callback recovers its plug-in record from the table's first field and works on that
 * record's storage or devices. The record therefore has to stay at one address until its driver is
 * released.
 */
#include "audioserver/host/PluginHost.h"

#include <cstring>
#include <exception>
#include <filesystem>

#include "audioserver/Log.h"

namespace audioserver {

// Everything kept for one loaded plug-in. Members are destroyed in reverse order, so the devices,
// the table and the storage go before the bundle they depend on.
struct PluginHost::Plugin {
    AudioSystem* system = nullptr;
    std::unique_ptr<PluginBundle> bundle;
    aspl::DriverInterface* driver = nullptr;
    std::unique_ptr<HostStorage> storage;
    aspl::HostInterface table{};
    bool initialized = false;
    std::vector<std::shared_ptr<PluginDevice>> devices;

    // Matches a device by its own plug-in ID or by that of one of its streams, so a notice about a
    // stream reaches the device that can translate it. Null for any other ID, the plug-in object's
    // included.
    PluginDevice* deviceFor(AudioObjectID pluginObject) const {
        for (const auto& d : devices)
            if (d->pluginId() == pluginObject || d->systemIdFor(pluginObject) != 0) return d.get();
        return nullptr;
    }
};

namespace {

// Valid only for the pointer that load() puts first in the table, which is the record itself.
PluginHost::Plugin& pluginOf(void* self) { return *static_cast<PluginHost::Plugin*>(self); }

// The plug-in calls the host through a C table: an exception must end as a status there, never
// unwind into the plug-in's threads (which would end the server).
template <class Body>
aspl::Status guarded(const char* what, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        logLine("host %s failed: %s", what, e.what());
    } catch (...) {
        logLine("host %s failed", what);
    }
    // Reached only after a catch; a body that returns normally passes its own status through.
    return kAudioHardwareUnspecifiedError;
}

aspl::Status propertiesChanged(void* self, std::uint32_t object, std::uint32_t count,
                               const AudioObjectPropertyAddress* addresses) {
    auto& p = pluginOf(self);
    if (addresses == nullptr || count == 0) return kAudioHardwareNoError;
    return guarded("property notice", [&] {
        PluginDevice* device = p.deviceFor(object);
        if (device == nullptr) return kAudioHardwareNoError;  // the plug-in object itself lists nothing
        // The driver names objects by its own IDs while clients know the system's, so the ID is
        // translated before the notice goes out. The addresses are copied, as the array belongs to
        // the caller.
        p.system->objectContext().propertiesChanged(device->systemIdFor(object),
                                                    std::vector<Address>(addresses, addresses + count));
        return kAudioHardwareNoError;
    });
}

aspl::Status copyInt(void* self, const char* key, std::int64_t* out) {
    if (key == nullptr || out == nullptr) return kAudioHardwareIllegalOperationError;
    return guarded("storage read", [&] {
        // A missing key is reported as an unknown property and leaves the output untouched, so a
        // caller can tell it from a stored 0.
        const auto v = pluginOf(self).storage->readInt(key);
        if (!v) return kAudioHardwareUnknownPropertyError;
        *out = *v;
        return kAudioHardwareNoError;
    });
}

// The length reported is that of the whole value without its terminator, even when the copy is cut
// short. With "abcdef" and a capacity of 4, the buffer gets "abc" plus the terminator and the
// length is 6. A capacity of 0, with a null buffer allowed, asks for the length alone.
aspl::Status copyString(void* self, const char* key, char* buffer, std::size_t capacity, std::size_t* outLength) {
    if (key == nullptr || outLength == nullptr || (buffer == nullptr && capacity > 0))
        return kAudioHardwareIllegalOperationError;
    return guarded("storage read", [&] {
        const auto v = pluginOf(self).storage->readString(key);
        if (!v) return kAudioHardwareUnknownPropertyError;
        *outLength = v->size();
        if (capacity > 0) {
            // One byte is kept back for the terminator; the check for a capacity above 0 keeps
            // this subtraction from wrapping round.
            const std::size_t n = std::min(v->size(), capacity - 1);
            std::memcpy(buffer, v->data(), n);
            buffer[n] = '\0';
        }
        return kAudioHardwareNoError;
    });
}

aspl::Status writeInt(void* self, const char* key, std::int64_t value) {
    if (key == nullptr) return kAudioHardwareIllegalOperationError;
    return guarded("storage write", [&] {
        return pluginOf(self).storage->writeInt(key, value) ? kAudioHardwareNoError : kAudioHardwareUnspecifiedError;
    });
}

aspl::Status writeString(void* self, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return kAudioHardwareIllegalOperationError;
    return guarded("storage write", [&] {
        return pluginOf(self).storage->writeString(key, value) ? kAudioHardwareNoError : kAudioHardwareUnspecifiedError;
    });
}

aspl::Status deleteKey(void* self, const char* key) {
    if (key == nullptr) return kAudioHardwareIllegalOperationError;
    return guarded("storage delete", [&] {
        return pluginOf(self).storage->erase(key) ? kAudioHardwareNoError : kAudioHardwareUnspecifiedError;
    });
}

aspl::Status requestChange(void* self, std::uint32_t device, std::uint64_t action, void* info) {
    return guarded("configuration change request", [&] {
        PluginDevice* d = pluginOf(self).deviceFor(device);
        if (d == nullptr) return kAudioHardwareBadDeviceError;
        d->requestConfigurationChange(action, info);
        return kAudioHardwareNoError;
    });
}

// An empty folder gives an empty path, which means storage in memory only. A bundle without an
// identifier is named after its path: "Foo.driver" gives "Foo.json".
std::string storageFileFor(const std::string& folder, const PluginBundle& bundle) {
    if (folder.empty()) return {};
    std::string name = bundle.identifier().empty() ? std::filesystem::path(bundle.path()).stem().string() : bundle.identifier();
    // A separator left in the name would point into another folder, so "a/b" becomes "a_b".
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return (std::filesystem::path(folder) / (name + ".json")).string();
}

}  // namespace

PluginHost::PluginHost(AudioSystem& system, PluginHostOptions options) : system_(system), options_(std::move(options)) {}

PluginHost::~PluginHost() {
    for (auto& p : plugins_) {
        // Cycles call into the driver, so they must have ended before it is released. The table
        // and storage are still alive during the release, since the records go only after this
        // body.
        for (auto& d : p->devices) d->stopAllIO();
        if (p->driver) p->driver->Release(p->driver->self);
    }
}

std::vector<std::string> PluginHost::loadAll() {
    std::vector<std::string> errors;
    for (const auto& path : PluginBundle::find(options_.pluginFolder)) {
        bool loaded = false;
        // Bundles are told apart by exact path. One that failed to load has no record here, so the
        // next call tries it again.
        for (const auto& p : plugins_) loaded |= p->bundle->path() == path;
        if (loaded) continue;
        std::string error;
        if (!load(path, error)) errors.push_back(error);
    }
    return errors;
}

bool PluginHost::load(const std::string& bundlePath, std::string& error) {
    auto plugin = std::make_unique<Plugin>();
    plugin->system = &system_;
    plugin->bundle = PluginBundle::open(bundlePath, error);
    if (!plugin->bundle) return false;
    plugin->driver = plugin->bundle->create(aspl::kAudioServerPlugInTypeUUID);
    if (plugin->driver == nullptr) {
        error = bundlePath + ": the factory made no driver for the plug-in type";
        return false;
    }
    // A folder that cannot be made leaves the storage in memory only, with the save's error.
    std::error_code ec;
    if (!options_.storageFolder.empty()) std::filesystem::create_directories(options_.storageFolder, ec);
    plugin->storage = std::make_unique<HostStorage>(storageFileFor(options_.storageFolder, *plugin->bundle));
    // The fields are filled by position, so their order must follow the interface's declaration.
    // The driver first gets this table in initialize(), after the storage it serves exists.
    plugin->table = {plugin.get(), propertiesChanged, copyInt, copyString, writeInt, writeString, deleteKey, requestChange};

    // The driver's devices, from the plug-in object's device list.
    aspl::DriverInterface* d = plugin->driver;
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    std::vector<AudioObjectID> ids;
    if (d->GetPropertyDataSize(d->self, aspl::kPlugInObjectID, 0, &list, 0, nullptr, &size) == 0 && size > 0) {
        ids.resize(size / sizeof(AudioObjectID));
        UInt32 got = 0;
        if (d->GetPropertyData(d->self, aspl::kPlugInObjectID, 0, &list, 0, nullptr, size, &got, ids.data()) != 0) ids.clear();
        // The driver may fill less than the size it announced: 8 bytes announced and 4 written
        // leave one ID, not a second one of zero.
        ids.resize(got / sizeof(AudioObjectID));
    }
    for (AudioObjectID id : ids) {
        auto device = PluginDevice::create(system_.objectContext(), d, id);
        system_.addDevice(device);
        plugin->devices.push_back(std::move(device));
    }
    // The record must be in the list before initialize(), which walks that list. Its devices are
    // in place too, so a notice sent from within the driver's initialisation finds them.
    plugins_.push_back(std::move(plugin));
    if (options_.initializeNow) initialize();
    return true;
}

void PluginHost::initialize() {
    for (auto& p : plugins_) {
        if (p->initialized) continue;
        // Set before the call, so each driver is initialised at most once, whatever it returns.
        p->initialized = true;
        p->driver->Initialize(p->driver->self, &p->table);
    }
}

AudioObjectID PluginHost::deviceWithUID(const std::string& uid) const {
    for (const auto& p : plugins_)
        for (const auto& d : p->devices)
            if (d->uid() == uid) return d->id();
    return 0;
}

const std::vector<std::shared_ptr<PluginDevice>> PluginHost::devices() const {
    std::vector<std::shared_ptr<PluginDevice>> all;
    for (const auto& p : plugins_) all.insert(all.end(), p->devices.begin(), p->devices.end());
    return all;
}

// The index follows load order. The storage stays owned by the plug-in's record, so the pointer is
// good only while this host lives; an index out of range gives null.
HostStorage* PluginHost::storageOf(std::size_t plugin) const {
    return plugin < plugins_.size() ? plugins_[plugin]->storage.get() : nullptr;
}

}  // namespace audioserver
