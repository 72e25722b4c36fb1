#include "driver/router/DevicePropertyReaders.h"

#include <initializer_list>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

namespace DriverDirectOutputRouterInternal {
namespace {

template <class T>
bool readScalar(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope, T* out) {
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    T value{};
    UInt32 size = sizeof(T);
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) != kAudioHardwareNoError ||
        size != sizeof(T))
        return false;
    *out = value;
    return true;
}

std::vector<AudioObjectID> outputStreams(AudioObjectID device) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != kAudioHardwareNoError || size == 0)
        return {};
    std::vector<AudioObjectID> streams(size / sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, streams.data()) != kAudioHardwareNoError)
        return {};
    streams.resize(size / sizeof(AudioObjectID));
    return streams;
}

template <class T>
bool readFromDeviceOrStreams(AudioObjectID device, AudioObjectPropertySelector selector, T* out,
                             std::initializer_list<AudioObjectPropertyScope> deviceScopes,
                             std::initializer_list<AudioObjectPropertyScope> streamScopes) {
    if (device == kAudioObjectUnknown || out == nullptr) return false;
    for (auto scope : deviceScopes)
        if (readScalar(device, selector, scope, out)) return true;
    for (AudioObjectID stream : outputStreams(device))
        for (auto scope : streamScopes)
            if (readScalar(stream, selector, scope, out)) return true;
    return false;
}

}  // namespace

bool getDeviceUInt32Property(AudioObjectID device, AudioObjectPropertySelector selector, std::uint32_t* out) {
    return readFromDeviceOrStreams(device, selector, out, {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeGlobal},
                                   {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeGlobal});
}

bool getDeviceFloatProperty(AudioObjectID device, AudioObjectPropertySelector selector, Float64* out) {
    return readFromDeviceOrStreams(device, selector, out, {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput},
                                   {kAudioObjectPropertyScopeGlobal});
}

}  // namespace DriverDirectOutputRouterInternal
