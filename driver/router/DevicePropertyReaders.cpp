/*
 * Searches several places for a scalar and stops at the first read that succeeds, so the order of
 * the scope lists decides which value wins. The device itself is asked before its output streams.
 * Both public readers run this one search and differ only in their lists and value type.
 */
#include "driver/router/DevicePropertyReaders.h"

#include <initializer_list>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PropertyReaders.h"

namespace driver::router {
namespace {

template <class T>
bool readScalar(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope, T* out) {
    return coreaudio::readScalarProperty(object, coreaudio::propertyAddress(selector, scope), out);
}

std::vector<AudioObjectID> outputStreams(AudioObjectID device) {
    return coreaudio::readIDListProperty(device, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
}

template <class T>
bool readFromDeviceOrStreams(AudioObjectID device, AudioObjectPropertySelector selector, T* out,
                             std::initializer_list<AudioObjectPropertyScope> deviceScopes,
                             std::initializer_list<AudioObjectPropertyScope> streamScopes) {
    if (device == kAudioObjectUnknown || out == nullptr) return false;
    for (auto scope : deviceScopes)
        if (readScalar(device, selector, scope, out)) return true;
    // The streams are listed only after the device has failed in all its scopes; with no streams
    // the search ends in false.
    for (AudioObjectID stream : outputStreams(device))
        for (auto scope : streamScopes)
            if (readScalar(stream, selector, scope, out)) return true;
    return false;
}

}  // namespace

// A device with two streams costs at most 2 + 2 * 2 = 6 reads.
bool getDeviceUInt32Property(AudioObjectID device, AudioObjectPropertySelector selector, std::uint32_t* out) {
    return readFromDeviceOrStreams(device, selector, out, {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeGlobal},
                                   {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeGlobal});
}

// Streams are asked in global scope alone, so two streams mean at most 2 + 2 = 4 reads.
bool getDeviceFloatProperty(AudioObjectID device, AudioObjectPropertySelector selector, Float64* out) {
    return readFromDeviceOrStreams(device, selector, out, {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput},
                                   {kAudioObjectPropertyScopeGlobal});
}

}  // namespace driver::router
