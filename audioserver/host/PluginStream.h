#pragma once
// A stream of a plug-in device: every property is the driver's, under the stream's plug-in ID.

#include "audioserver/model/AudioObject.h"

namespace audioserver {

class PluginDevice;

class PluginStream final : public AudioObject {
public:
    PluginStream(ObjectContext& context, PluginDevice& device, AudioObjectID pluginId);
    AudioObjectID pluginId() const { return pluginId_; }

protected:
    std::span<const Property> properties() const override;
    OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const override;
    OSStatus write(const Address& address, UInt32 size, const void* data) override;

private:
    PluginDevice& device_;
    AudioObjectID pluginId_;
};

}  // namespace audioserver
