#pragma once
// Reading properties of the hardware interface's objects, the ways every caller needs: a scalar
// of exactly its size, a string, a list of object IDs. Each reports a failed read as such and
// writes nothing then.

#include <string>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace coreaudio {

inline AudioObjectPropertyAddress propertyAddress(AudioObjectPropertySelector selector,
                                                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// A value of exactly sizeof(T); a shorter answer is a failed read.
template <class T>
bool readScalarProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, T* out) {
    UInt32 size = sizeof(T);
    T value{};
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) != kAudioHardwareNoError ||
        size != sizeof(T))
        return false;
    *out = value;
    return true;
}

// A string property ('lnam', 'uid ') as UTF-8; empty when unreadable.
std::string readStringProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                               AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);

// The whole elements of a list property; empty when unreadable. `readable`, when given, tells an
// empty list from a failed read.
template <class T>
std::vector<T> readListProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                bool* readable = nullptr) {
    if (readable) *readable = false;
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != kAudioHardwareNoError) return {};
    std::vector<T> items(size / sizeof(T));
    size = static_cast<UInt32>(items.size() * sizeof(T));
    if (!items.empty() &&
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, items.data()) != kAudioHardwareNoError)
        return {};
    if (readable) *readable = true;
    items.resize(size / sizeof(T));
    return items;
}

// A list of object IDs (devices, streams), as readListProperty.
std::vector<AudioObjectID> readIDListProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                                              AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                              bool* readable = nullptr);

}  // namespace coreaudio
