#include "platform/coreaudio/PropertyReaders.h"

#include "platform/coreaudio/cf/CFString.h"

namespace coreaudio {

std::string readStringProperty(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope) {
    CFStringRef value = nullptr;
    if (!readScalarProperty(object, propertyAddress(selector, scope), &value) || value == nullptr) return {};
    std::string text = cf::utf8String(value).value_or(std::string());
    CFRelease(value);
    return text;
}

std::vector<AudioObjectID> readIDListProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                                              AudioObjectPropertyScope scope, bool* readable) {
    const AudioObjectPropertyAddress address = propertyAddress(selector, scope);
    if (readable) *readable = false;
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != kAudioHardwareNoError) return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (!ids.empty() &&
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, ids.data()) != kAudioHardwareNoError)
        return {};
    if (readable) *readable = true;
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

}  // namespace coreaudio
