#pragma once
// The system object: the device list in a stable order (the order devices appeared), the
// default output device, and the list of loaded plug-ins.

#include <memory>
#include <vector>

#include "audioserver/model/Device.h"

namespace audioserver {

class SystemObject final : public AudioObject {
public:
    explicit SystemObject(ObjectContext& context);

    void addDevice(std::shared_ptr<Device> device);
    // Takes a device that died off the list; a default output that was it moves to the first
    // living output device (or none).
    void removeDevice(AudioObjectID device);
    void setDefaultOutputByHand(AudioObjectID device);  // scenario start; no checks beyond liveness
    AudioObjectID defaultOutput() const;
    std::vector<std::shared_ptr<Device>> devices() const;

    void addPlugIn(AudioObjectID plugIn);
    void removePlugIn(AudioObjectID plugIn);

protected:
    std::span<const Property> properties() const override;
    OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const override;
    OSStatus write(const Address& address, UInt32 size, const void* data) override;

private:
    void setDefaultLocked(AudioObjectID device);
    AudioObjectID firstOutputLocked() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
    AudioObjectID defaultOutput_ = kAudioObjectUnknown;
    std::vector<AudioObjectID> plugIns_;
};

}  // namespace audioserver
