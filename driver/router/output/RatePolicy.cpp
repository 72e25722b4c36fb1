/*
 * Reads and changes a device's sample rate and IO buffer size through audio hardware properties.
 * Nothing is cached: each call asks the device again, and a failed read comes back as false or an
 * empty list. The rate choice runs over the sorted list of range ends and only computes a value;
 * applying it is a separate call. The buffer size is written to the device and to the streams
 * listed for its output side.
 */
#include "driver/router/output/RatePolicy.h"

#include <algorithm>
#include <cmath>

#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "platform/coreaudio/AudioHardware.h"

namespace driver::router {
namespace {

constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// T must be the property's own type, because its size is sent as the data size: Float64 for the
// nominal rate, UInt32 for the buffer frame size.
template <class T>
bool write(AudioObjectID object, const AudioObjectPropertyAddress& a, T value) {
    return AudioObjectSetPropertyData(object, &a, 0, nullptr, sizeof(T), &value) == kAudioHardwareNoError;
}

std::vector<AudioObjectID> outputStreamList(AudioObjectID device) {
    const auto a = address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) != kAudioHardwareNoError) return {};
    std::vector<AudioObjectID> streams(size / sizeof(AudioObjectID));
    if (streams.empty() || AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, streams.data()) != kAudioHardwareNoError)
        return {};
    // The second call reports how many bytes it filled in, so a list that shrank between the two
    // calls leaves no zero ids at the end.
    streams.resize(size / sizeof(AudioObjectID));
    return streams;
}

}  // namespace

bool getDeviceNominalSampleRate(AudioObjectID device, Float64* out) {
    // On every false return `*out` keeps its old value.
    if (device == kAudioObjectUnknown || out == nullptr || !isDeviceAlive(device)) return false;
    const auto a = address(kAudioDevicePropertyNominalSampleRate);
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &rate) != kAudioHardwareNoError || size != sizeof rate)
        return false;
    *out = rate;
    return true;
}

std::vector<Float64> getDeviceAvailableSampleRates(AudioObjectID device) {
    const auto a = address(kAudioDevicePropertyAvailableNominalSampleRates);
    UInt32 size = 0;
    if (device == kAudioObjectUnknown ||
        AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) != kAudioHardwareNoError)
        return {};
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    if (ranges.empty() || AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, ranges.data()) != kAudioHardwareNoError)
        return {};
    ranges.resize(size / sizeof(AudioValueRange));
    std::vector<Float64> rates;
    for (const auto& r : ranges) {
        // A fixed rate comes as a range with equal ends and is added once: 44100..44100 gives
        // 44100, while 44100..96000 gives both ends. A range starting below 8000 can still
        // contribute its upper end.
        if (std::isfinite(r.mMinimum) && r.mMinimum >= 8000) rates.push_back(r.mMinimum);
        if (std::isfinite(r.mMaximum) && r.mMaximum >= 8000 && std::fabs(r.mMaximum - r.mMinimum) >= 1) rates.push_back(r.mMaximum);
    }
    // Both the thinning below and the tie rule in resolveRateWithPolicy depend on ascending order.
    // Each rate is compared with the last one kept, so 44100, 44100.5, 48000 becomes 44100, 48000.
    std::sort(rates.begin(), rates.end());
    std::vector<Float64> kept;
    for (Float64 rate : rates)
        if (kept.empty() || rate - kept.back() >= 1) kept.push_back(rate);
    return kept;
}

bool resolveRateWithPolicy(AudioObjectID device, std::uint32_t policy, Float64* out, Float64 rate) {
    // Written as a negated comparison so that NaN is refused too.
    if (out == nullptr || !(rate >= 8000)) return false;
    *out = rate;
    // Any policy other than 1 behaves like 0. With policy 1 the requested rate is already in
    // `*out`, so a device without readable rates still succeeds with it.
    if (policy != 1) return true;
    double best = 0;
    bool found = false;
    for (Float64 candidate : getDeviceAvailableSampleRates(device)) {  // ascending: the first of equals is the lowest
        const double diff = std::fabs(candidate - rate);
        // The strict comparison keeps the earlier candidate: for 46050 both 44100 and 48000 are
        // 1950 away, and 44100 stays.
        if (!found || diff < best) {
            best = diff;
            *out = candidate;
            found = true;
        }
    }
    return true;
}

bool setDeviceNominalSampleRate(AudioObjectID device, Float64 rate) {
    if (device == kAudioObjectUnknown || !(rate >= 1000)) return false;
    Float64 current = 0;
    const auto a = address(kAudioDevicePropertyNominalSampleRate);
    UInt32 size = sizeof current;
    // If the current rate can't be read, the write is tried anyway. Its true result means the
    // device accepted the request; the new rate is not read back here.
    if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &current) == kAudioHardwareNoError &&
        std::fabs(current - rate) < 1)
        return true;
    return write(device, a, rate);
}

bool setDeviceBufferFrameSize(AudioObjectID device, std::uint32_t frames, std::uint32_t* applied) {
    if (device == kAudioObjectUnknown || frames == 0) return false;
    AudioValueRange range{};
    const auto rangeAddress = address(kAudioDevicePropertyBufferFrameSizeRange, kAudioObjectPropertyScopeOutput);
    UInt32 size = sizeof range;
    if (AudioObjectGetPropertyData(device, &rangeAddress, 0, nullptr, &size, &range) == kAudioHardwareNoError &&
        size == sizeof range && std::isfinite(range.mMinimum) && std::isfinite(range.mMaximum)) {
        // The minimum rounds up and the maximum rounds down so that the result stays inside the
        // range: with 14.5..4096.5, a request for 8 becomes 15 and one for 5000 becomes 4096. An
        // unreadable range leaves the request as it is.
        if (frames < range.mMinimum && range.mMinimum <= 0xFFFFFFFF) frames = static_cast<std::uint32_t>(std::ceil(range.mMinimum));
        if (frames > range.mMaximum && range.mMaximum >= 1) frames = static_cast<std::uint32_t>(range.mMaximum);
    }
    const UInt32 value = frames;
    bool any = write(device, address(kAudioDevicePropertyBufferFrameSize), value);
    // The write stands left of `||` so that it runs even after an earlier one succeeded. One
    // accepted write is enough for a true result.
    any = write(device, address(kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeOutput), value) || any;
    for (AudioObjectID stream : outputStreamList(device))
        any = write(stream, address(kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeOutput), value) || any;
    // Filled in even when all the writes failed; if the read fails or gives 0, it holds the
    // clamped request.
    if (applied) {
        std::uint32_t readBack = 0;
        *applied = getDeviceUInt32Property(device, kAudioDevicePropertyBufferFrameSize, &readBack) && readBack != 0
                       ? readBack
                       : frames;
    }
    return any;
}

}  // namespace driver::router
