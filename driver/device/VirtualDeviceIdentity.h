#pragma once
// What the virtual device is: its names, rates and stream format.

#include <array>
#include <string_view>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "protocol/Names.h"

namespace driver::device {

inline constexpr std::string_view kDeviceName = rt::kVirtualDeviceName;
inline constexpr std::string_view kManufacturer = "QuorraTone Project";
inline constexpr std::string_view kDeviceUID = rt::kVirtualDeviceUID;
inline constexpr const char* kBundleIdentifier = "com.quorratone.driver.rt";
inline constexpr const char* kIconResource = "icon_driver";
inline constexpr const char* kIconType = "icns";

inline constexpr double kInitialSampleRate = 48000.0;
inline constexpr UInt32 kChannels = 2;

inline constexpr std::array<double, 6> kSampleRates = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

// Each rate as a range whose minimum equals its maximum.
constexpr std::array<AudioValueRange, 6> sampleRateRanges() {
    std::array<AudioValueRange, 6> ranges{};
    for (std::size_t i = 0; i < kSampleRates.size(); ++i) ranges[i] = {kSampleRates[i], kSampleRates[i]};
    return ranges;
}

// Linear PCM, 32-bit float, packed, interleaved stereo.
constexpr AudioStreamBasicDescription streamFormat(double rate) {
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, kChannels, 32, 0};
}

}  // namespace driver::device
