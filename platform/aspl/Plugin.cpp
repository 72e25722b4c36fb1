/*
 * Keeps the plug-in's device list and answers the properties built on it. AddDevice publishes a
 * longer copy of the list and then notifies the host, while lookups and property reads walk
 * whichever version is current. Selectors not handled here fall through to Object.
 */
#include "platform/aspl/Plugin.h"

#include <cstring>

namespace aspl {

Plugin::Plugin(std::shared_ptr<Context> context, PluginParameters params)
    : Object(std::move(context), kAudioPlugInClassID, kAudioObjectClassID, kAudioObjectUnknown, kPlugInObjectID),
      params_(std::move(params)) {}

void Plugin::AddDevice(std::shared_ptr<Device> device) {
    if (!device) return;
    // The change is made on a copy, so a reader midway through the old list is undisturbed. The
    // host is told only after the new list is published, so a read it makes in response finds the
    // device.
    devices_.update([&](std::vector<std::shared_ptr<Device>>& list) { list.push_back(std::move(device)); });
    NotifyPropertiesChanged({kAudioHardwarePropertyDevices, kPropertyOwnedObjects});
}

Device* Plugin::FindDevice(AudioObjectID id) const {
    // The raw pointer stays good while the plug-in lives, because old list versions are kept and
    // each shares ownership of its devices.
    for (const auto& d : devices_.get())
        if (d->GetID() == id) return d.get();
    return nullptr;
}

std::vector<AudioObjectID> Plugin::GetOwnedObjectIDs() const {
    std::vector<AudioObjectID> ids;
    for (const auto& d : devices_.get()) ids.push_back(d->GetID());
    return ids;
}

OSStatus Plugin::ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                              UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const {
    switch (address.mSelector) {
        case kAudioObjectPropertyManufacturer:
            return reply.string(params_.Manufacturer);
        case kPropertyResourceBundle:
            return reply.string(params_.ResourceBundlePath);
        case kAudioHardwarePropertyDevices: {
            const std::vector<AudioObjectID> ids = GetOwnedObjectIDs();
            return reply.list(ids.data(), ids.size());
        }
        case kPropertyTranslateUIDToDevice: {
            // Answered before the qualifier is checked, since HasProperty measures without passing
            // one.
            if (reply.measuring()) return reply.value(AudioObjectID{});
            CFStringRef uid = nullptr;
            // The qualifier is the string reference itself, so its size must be that of a pointer,
            // not of the text.
            if (qualifierData == nullptr || qualifierDataSize != sizeof uid) return kAudioHardwareBadPropertySizeError;
            std::memcpy(&uid, qualifierData, sizeof uid);
            const char* text = uid ? CFStringGetCStringPtr(uid, kCFStringEncodingUTF8) : nullptr;
            AudioObjectID found = kAudioObjectUnknown;
            for (const auto& d : devices_.get())
                if (text != nullptr && d->GetDeviceUID() == text) found = d->GetID();
            // A UID that matches no device yields kAudioObjectUnknown with a success status.
            return reply.value(found);
        }
        default:
            return Object::ReadProperty(objectID, address, qualifierDataSize, qualifierData, reply);
    }
}

}  // namespace aspl
