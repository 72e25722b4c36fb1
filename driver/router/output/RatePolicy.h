#pragma once
// Nominal rates and IO buffer sizes of real output devices. Control thread only.

#include <cstdint>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

bool getDeviceNominalSampleRate(AudioObjectID device, Float64* out);
// The ends of the device's rate ranges (those at 8000 Hz or more), ascending, without values
// within 1 Hz of the previous one. Rates inside a range are not enumerated.
std::vector<Float64> getDeviceAvailableSampleRates(AudioObjectID device);
// policy 0: the rate itself; 1: the nearest available rate (the lower one on a tie).
bool resolveRateWithPolicy(AudioObjectID device, std::uint32_t policy, Float64* out, Float64 rate);
// Leaves a device already within 1 Hz of `rate` alone.
bool setDeviceNominalSampleRate(AudioObjectID device, Float64 rate);
// Clamps to the device's range, writes device (global and output) and its output streams;
// `applied` is what the device reports afterwards.
bool setDeviceBufferFrameSize(AudioObjectID device, std::uint32_t frames, std::uint32_t* applied);

}  // namespace driver::router
