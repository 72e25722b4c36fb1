/*
 * Supplies a fixed property table and passes the reads and writes that get through the base's
 * checks to the owning device, together with the plug-in's ID for this stream.
 */
#include "audioserver/host/PluginStream.h"

#include "audioserver/host/PluginDevice.h"

namespace audioserver {
namespace {

// A selector missing here is refused by the base before the driver is asked. Only the two formats
// are settable, so set() on another entry ends in an illegal-operation error.
constexpr AudioObject::Property kStreamProperties[] = {
    {kAudioStreamPropertyDirection, kAllScopes, false},
    {kAudioStreamPropertyStartingChannel, kAllScopes, false},
    {kAudioStreamPropertyVirtualFormat, kAllScopes, true},
    {kAudioStreamPropertyPhysicalFormat, kAllScopes, true},
    {kAudioDevicePropertyLatency, kAllScopes, false},
    {kAudioDevicePropertySafetyOffset, kAllScopes, false},
};

}  // namespace

PluginStream::PluginStream(ObjectContext& context, PluginDevice& device, AudioObjectID pluginId)
    : AudioObject(kAudioStreamClassID, context), device_(device), pluginId_(pluginId) {}

std::span<const AudioObject::Property> PluginStream::properties() const { return kStreamProperties; }

OSStatus PluginStream::read(const Address& address, UInt32 input, PropertyValue& out) const {
    return device_.forwardRead(pluginId_, address, input, out);
}

OSStatus PluginStream::write(const Address& address, UInt32 size, const void* data) {
    return device_.forwardWrite(pluginId_, address, size, data);
}

}  // namespace audioserver
