/*
 * Settles the starting latency and safety offset in two stages: a read-only look at the shared
 * statistics block, then, if both values come back 0, queries to a real output device. That device
 * is sought in three places in falling order of preference, and qualifies filters the candidates
 * of each. Nothing is kept between calls, and a stage that finds nothing gives way to the next,
 * ending in zeros.
 */
#include "driver/plugin/InitialTiming.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/device/VirtualDeviceIdentity.h"
#include "driver/log/DriverLog.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/storage/HostStorage.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"

namespace driver::plugin {

namespace {

constexpr std::uint32_t kTimingLayout = 18;
constexpr std::uint64_t kMaxPeekedFrames = 4096;

// The minimum is at most 4096, so the narrowing cast loses nothing: 5000 becomes 4096 and 512
// stays 512.
std::uint32_t clampPeeked(std::uint32_t raw) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, kMaxPeekedFrames));
}

using coreaudio::readIDListProperty;
using coreaudio::readStringProperty;

bool qualifies(AudioObjectID device) {
    if (device == kAudioObjectUnknown) return false;
    // This is a substring match, so a device whose name merely contains the virtual device's name
    // is ruled out too.
    if (readStringProperty(device, kAudioObjectPropertyName).find(device::kDeviceName) != std::string::npos) return false;
    bool readable = false;
    const auto streams = readIDListProperty(device, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, &readable);
    return readable && !streams.empty();
}

}  // namespace

InitialTiming peekLeftOverBlock(posix::Ipc& ipc) {
    posix::SharedMapping mapping(ipc);
    const posix::SharedMapping::Options owned{.wholeObject = false, .requireOwner = true};
    const auto* s = static_cast<const RTDirectStats*>(mapping.map(
        rt::ipcName(rt::kDirectStatsShmName), sizeof(RTDirectStats), posix::SharedMapping::Access::ReadOnly, owned));
    InitialTiming timing;
    // The layout is checked before the timing fields are read; a lower one leaves both values at
    // 0, which sends workOutInitialTiming on to the probe.
    if (s != nullptr && rt::load(s->layoutVersion) >= kTimingLayout) {
        timing.latency = clampPeeked(rt::load(s->outputLatency));
        timing.safetyOffset = clampPeeked(rt::load(s->outputSafetyOffset));
        RT_LOG_NOTICE("QuorraToneRT: Initializing with SHM values (Saf=%u, Lat=%u)", timing.safetyOffset,
                      timing.latency);
    }
    return timing;  // the mapping goes with `mapping`
}

AudioObjectID chooseProbeDevice(const std::shared_ptr<aspl::Storage>& storage) {
    const std::vector<AudioObjectID> devices =
        readIDListProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);

    const std::string lastUid = driver::storage::LoadPersistedOutputUID(storage);
    // An empty UID is skipped because it would equal that of a device whose UID reads as empty.
    if (!lastUid.empty()) {
        for (AudioObjectID d : devices)
            if (readStringProperty(d, kAudioDevicePropertyDeviceUID) == lastUid && qualifies(d)) return d;
    }

    const AudioObjectPropertyAddress defaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                   kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioObjectID fallback = kAudioObjectUnknown;
    UInt32 size = sizeof fallback;
    // The status is tested first, so fallback is judged only after a successful read.
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultOutput, 0, nullptr, &size, &fallback) ==
            kAudioHardwareNoError &&
        qualifies(fallback))
        return fallback;

    for (AudioObjectID d : devices)
        if (qualifies(d)) return d;
    return kAudioObjectUnknown;
}

InitialTiming workOutInitialTiming(posix::Ipc& ipc, const std::shared_ptr<aspl::Storage>& storage) {
    InitialTiming timing = peekLeftOverBlock(ipc);
    // One nonzero value is enough: latency 0 with safety offset 64 is returned as it stands,
    // without probing.
    if (timing.latency != 0 || timing.safetyOffset != 0) return timing;
    const AudioObjectID device = chooseProbeDevice(storage);
    if (device == kAudioObjectUnknown) return timing;
    using driver::router::getDeviceUInt32Property;
    // Each property falls back to 0 separately, so a device that lacks one still supplies the
    // other.
    if (!getDeviceUInt32Property(device, kAudioDevicePropertySafetyOffset, &timing.safetyOffset)) timing.safetyOffset = 0;
    if (!getDeviceUInt32Property(device, kAudioDevicePropertyLatency, &timing.latency)) timing.latency = 0;
    RT_LOG_NOTICE("QuorraToneRT: Initializing with HW-probed values (Saf=%u, Lat=%u) for device %u", timing.safetyOffset,
                  timing.latency, device);
    return timing;
}

}  // namespace driver::plugin
