#pragma once
// Reading a scalar property of a real output device the way devices differ in where they keep
// it: on the device in one of two scopes, or on one of its output streams.

#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

// Device output scope, device global scope, then each output stream in output then global scope.
bool getDeviceUInt32Property(AudioObjectID device, AudioObjectPropertySelector selector, std::uint32_t* out);
// Device global scope, device output scope, then each output stream in global scope.
bool getDeviceFloatProperty(AudioObjectID device, AudioObjectPropertySelector selector, Float64* out);

}  // namespace driver::router
