#pragma once
// The plug-in object (ID 1 in every driver): its devices and the translation of a device UID to
// a device. The device list is Published, so the IO entry points find a device without a lock.

#include <memory>
#include <string>
#include <vector>

#include "platform/aspl/Device.h"
#include "platform/aspl/Object.h"
#include "platform/aspl/Published.h"

namespace aspl {

struct PluginParameters {
    std::string Manufacturer;
    std::string ResourceBundlePath;
};

class Plugin : public Object {
public:
    explicit Plugin(std::shared_ptr<Context> context, PluginParameters params = {});

    void AddDevice(std::shared_ptr<Device> device);
    const std::vector<std::shared_ptr<Device>>& GetDevices() const { return devices_.get(); }
    // Lock-free; null for an ID that is not one of this plug-in's devices.
    Device* FindDevice(AudioObjectID id) const;

protected:
    OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                          const void* qualifierData, PropertyReply& reply) const override;
    std::vector<AudioObjectID> GetOwnedObjectIDs() const override;

private:
    const PluginParameters params_;
    Published<std::vector<std::shared_ptr<Device>>> devices_;
};

}  // namespace aspl
