/*
 * Asks Core Audio about devices and turns failed reads into plain values, such as 0 or an empty
 * string, so a caller cannot tell a failure from a device that reports just that. Properties are
 * read afresh on each call and no result is kept here. The lists and lookups build on the
 * single-property readers. The three lookups of the own virtual device differ in what they accept:
 * the UID or name alone, a name prefix with output channels, or a UID or name with output channels
 * and then the published device id.
 */
#include "app/engine/DeviceQueries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/engine/EngineLog.h"
#include "app/engine/StatsSnapshot.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace {

using coreaudio::propertyAddress;
using coreaudio::readListProperty;
using coreaudio::readScalarProperty;
using coreaudio::readStringProperty;

// Rounded to the nearest Hz; a value that is not a positive finite number is no rate, one too
// large for 32 bits saturates.
bool roundedRate(double hz, UInt32& out) {
    if (!std::isfinite(hz) || hz <= 0.0) return false;
    constexpr double kMax = std::numeric_limits<UInt32>::max();
    // The size test comes before the conversion, which is undefined for values that do not fit.
    // 44099.6 becomes 44100.
    out = hz >= kMax ? std::numeric_limits<UInt32>::max() : static_cast<UInt32>(std::llround(hz));
    return true;
}

// The UID must match exactly, while nameContainsRT accepts the name anywhere in the text.
bool isOwnUID(std::string_view uid) { return uid.size() == 36 && uid == rt::kVirtualDeviceUID; }
bool nameContainsRT(std::string_view name) { return name.find(rt::kVirtualDeviceName) != std::string_view::npos; }

}  // namespace

std::string CFStringToUTF8(CFStringRef string) { return coreaudio::cf::utf8String(string).value_or(std::string()); }

std::vector<AudioObjectID> GetAllDeviceIDs() {
    return readListProperty<AudioObjectID>(kAudioObjectSystemObject, propertyAddress(kAudioHardwarePropertyDevices));
}

std::string GetDeviceName(AudioObjectID device) { return readStringProperty(device, kAudioObjectPropertyName); }

std::string GetDeviceUID(AudioObjectID device) { return readStringProperty(device, kAudioDevicePropertyDeviceUID); }

std::string GetDeviceUIDByID(AudioObjectID device) { return readStringProperty(device, kAudioDevicePropertyDeviceUID); }

UInt32 GetOutputChannels(AudioObjectID device) {
    const auto where = propertyAddress(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    // A size that does not reach the buffer array cannot describe a list, so it counts as no
    // channels.
    if (AudioObjectGetPropertyDataSize(device, &where, 0, nullptr, &size) != kAudioHardwareNoError ||
        size < offsetof(AudioBufferList, mBuffers))
        return 0;
    // The extra element makes up for the list's header and the rounding down. On a 64-bit platform
    // two buffers need 8 + 2 * 16 = 40 bytes, and 40 / 16 + 1 = 3 elements give 48.
    std::vector<AudioBuffer> storage(size / sizeof(AudioBuffer) + 1);  // AudioBuffer-aligned room for `size` bytes
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    // The call sets size to the bytes it really returned, which can be fewer than announced; the
    // count below relies on that value.
    if (AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, list) != kAudioHardwareNoError) return 0;
    // Count only the buffers the returned bytes hold.
    const UInt32 held = size < offsetof(AudioBufferList, mBuffers)
                            ? 0
                            : static_cast<UInt32>((size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
    // Summed in 64 bits so that large channel counts cannot wrap to a small number or to 0, which
    // callers read as no output; the result saturates instead.
    UInt64 channels = 0;
    // The smaller count wins: if 24 bytes came back, (24 - 8) / 16 = 1 buffer is read even when
    // the list claims 2.
    for (UInt32 i = 0; i < std::min(list->mNumberBuffers, held); ++i) channels += list->mBuffers[i].mNumberChannels;
    return static_cast<UInt32>(std::min<UInt64>(channels, std::numeric_limits<UInt32>::max()));
}

UInt32 GetDeviceLatencyFrames(AudioObjectID device) {
    UInt32 frames = 0;
    // The unknown device is turned away before any query. The 0 returned for it looks the same as
    // a device that reports no latency.
    if (device == kAudioObjectUnknown ||
        !readScalarProperty(device, propertyAddress(kAudioDevicePropertyLatency, kAudioObjectPropertyScopeOutput),
                            &frames))
        return 0;
    return frames;
}

UInt32 GetDeviceSafetyOffsetFrames(AudioObjectID device) {
    UInt32 frames = 0;
    if (device == kAudioObjectUnknown ||
        !readScalarProperty(device, propertyAddress(kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeOutput),
                            &frames))
        return 0;
    return frames;
}

AudioObjectID GetCurrentDefaultOutputDeviceID() {
    AudioObjectID device = kAudioObjectUnknown;
    if (!readScalarProperty(kAudioObjectSystemObject, propertyAddress(kAudioHardwarePropertyDefaultOutputDevice),
                            &device))
        return 0;
    return device;
}

double GetDeviceNominalSampleRate(AudioObjectID device) {
    if (device == kAudioObjectUnknown) return 0.0;
    double hz = 0.0;
    // The output scope is asked first; the second read, with the default scope of propertyAddress,
    // serves devices that do not answer there.
    if (readScalarProperty(device, propertyAddress(kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeOutput), &hz))
        return hz;
    if (readScalarProperty(device, propertyAddress(kAudioDevicePropertyNominalSampleRate), &hz)) return hz;
    return 0.0;
}

std::vector<UInt32> GetAvailableNominalSampleRates(AudioObjectID device) {
    std::vector<UInt32> rates;
    if (device == kAudioObjectUnknown) return rates;

    UInt32 rate = 0;
    // The current rate is added by itself, so a device that lists no ranges still yields one rate,
    // and an uncommon rate inside a wide range is not lost.
    if (roundedRate(GetDeviceNominalSampleRate(device), rate)) rates.push_back(rate);

    auto ranges = readListProperty<AudioValueRange>(
        device, propertyAddress(kAudioDevicePropertyAvailableNominalSampleRates, kAudioObjectPropertyScopeOutput));
    // The second scope is read only when the first lists nothing, so the two are not mixed.
    if (ranges.empty())
        ranges = readListProperty<AudioValueRange>(device,
                                                   propertyAddress(kAudioDevicePropertyAvailableNominalSampleRates));

    static constexpr UInt32 kCommonRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (const AudioValueRange& range : ranges) {
        // Equal ends mean one discrete rate, kept even if it is not a common one. A real range
        // contributes the common rates inside it, ends included: 44100 to 96000 gives 44100,
        // 48000, 88200 and 96000.
        if (range.mMinimum == range.mMaximum) {
            if (roundedRate(range.mMinimum, rate)) rates.push_back(rate);
            continue;
        }
        for (UInt32 common : kCommonRates)
            if (range.mMinimum <= common && common <= range.mMaximum) rates.push_back(common);
    }
    // unique removes only neighbouring duplicates, so the sort must come first. The current rate
    // is often a duplicate, as the ranges usually contain it too.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());

    std::string listed;
    for (UInt32 r : rates) listed += std::to_string(r) + " ";
    QUORRA_LOG("[QuorraTone] Supported Rates for Device %u: %s", device, listed.c_str());
    return rates;
}

std::vector<OutputDeviceInfo> GetOutputDevices(bool includeOwn, bool includeVirtualTransport) {
    std::vector<OutputDeviceInfo> devices;
    for (AudioObjectID id : GetAllDeviceIDs()) {
        // Leaves out devices without output channels, such as microphones, and those whose stream
        // configuration does not read.
        if (GetOutputChannels(id) == 0) continue;
        std::string name = GetDeviceName(id);
        if (name.empty()) continue;
        std::string uid = GetDeviceUID(id);
        // The name prefix also marks devices with another UID as own. Own devices depend on
        // includeOwn alone; their transport is not looked at.
        const bool own = isOwnUID(uid) || name.starts_with("QuorraTone");
        if (own) {
            if (!includeOwn) continue;
        } else if (!includeVirtualTransport) {
            UInt32 transport = 0;
            // A device is dropped only when its transport reads and is virtual; one whose
            // transport cannot be read stays in the list.
            if (readScalarProperty(id, propertyAddress(kAudioDevicePropertyTransportType), &transport) &&
                transport == kAudioDeviceTransportTypeVirtual)
                continue;
        }
        devices.push_back({id, std::move(name), std::move(uid)});
    }
    return devices;
}

AudioObjectID FindRTVirtualAudioDevice() {
    const auto ids = GetAllDeviceIDs();
    // Two passes over one list, so a UID match anywhere in it wins over a name match on an earlier
    // device. Output channels are not required here.
    for (AudioObjectID id : ids)
        if (isOwnUID(GetDeviceUID(id))) return id;
    for (AudioObjectID id : ids)
        if (nameContainsRT(GetDeviceName(id))) return id;
    return kAudioObjectUnknown;
}

AudioObjectID FindRTVirtualOutputID() {
    for (AudioObjectID id : GetAllDeviceIDs()) {
        if (GetOutputChannels(id) == 0) continue;
        // Goes by the start of the name and ignores the UID; the first such device with output
        // channels is taken.
        if (GetDeviceName(id).starts_with(rt::kVirtualDeviceName)) return id;
    }
    return kAudioObjectUnknown;
}

AudioObjectID ResolveRTVirtualDeviceID() {
    const auto ids = GetAllDeviceIDs();
    // Same order of preference as FindRTVirtualAudioDevice, but a match without output channels is
    // passed over and the search goes on. The channels are queried only for devices that match.
    for (AudioObjectID id : ids)
        if (isOwnUID(GetDeviceUID(id)) && GetOutputChannels(id) != 0) return id;
    for (AudioObjectID id : ids)
        if (nameContainsRT(GetDeviceName(id)) && GetOutputChannels(id) != 0) return id;

    // Last resort when neither UID nor name led to a device: the snapshot is refreshed first, so
    // that the availability test and the id below rest on current data.
    QuorraToneRTUpdateStatsSnapshot();
    if (!engine::statsAvailable()) return kAudioObjectUnknown;
    const AudioObjectID published = rt::load(engine::snapshot().virtualDeviceId);
    // The published id comes from outside the device list, so it is accepted only if that device
    // has output channels now.
    return published != kAudioObjectUnknown && GetOutputChannels(published) != 0 ? published : kAudioObjectUnknown;
}
