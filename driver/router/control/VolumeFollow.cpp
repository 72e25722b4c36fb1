// The router's copy of the virtual device's volume and mute, which drives the slewed output gain.
// A client's change reaches it at once through the proxy setters (the server's property thread);
// the control pass also listens to and polls the device, ignoring the echo of a proxy change.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"

using namespace driver::router;

namespace {

constexpr std::int64_t kEchoWindowNs = 250'000'000;

// 'volm' is a Float32: the device's output scope, then its global scope.
bool readVolumeScalar(AudioObjectID device, float* out) {
    for (AudioObjectPropertyScope scope : {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeGlobal}) {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, scope, kAudioObjectPropertyElementMain};
        Float32 value = 0;
        UInt32 size = sizeof value;
        if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &value) == kAudioHardwareNoError && size == sizeof value) {
            *out = value;
            return true;
        }
    }
    return false;
}

std::int64_t latestProxySet(const VolumeState& v) {
    return std::max(v.lastProxyVolumeSet.load(std::memory_order_acquire), v.lastProxyMuteSet.load(std::memory_order_acquire));
}

}  // namespace

// Whether a volume notice at `now` is the echo of a proxy change made less than 250 ms before.
static bool isProxyEcho(const VolumeState& v, std::int64_t now) {
    const std::int64_t set = latestProxySet(v);
    return set != kControlUnsetTime && now >= set && now - set < kEchoWindowNs;
}

void RouterControl::followVirtualVolume(Router& r, std::int64_t now, Segments& seg) {
    ControlState& c = r.control;
    VolumeState& v = c.volume;

    // 1. The virtual device, and its listeners when it changed.
    const AudioObjectID device = findVirtualDevice();
    if (device != 0 && device != v.lastSeenVirtualDevice) {
        r.registerVirtualVolumeListeners(device);
        v.lastSeenVirtualDevice = device;
        v.lastVolumePoll = kControlUnsetTime;
    }
    seg.mark(ControlSegment::DevVirtual);

    if (device != 0) {
        // 2. Poll on a notice that is not an echo, or when the last poll is old.
        const bool event = c.events.volumeEvent.exchange(false, std::memory_order_acq_rel);
        const bool echo = event && isProxyEcho(v, now);
        const std::int64_t interval = c.loop.pushStale ? 30'000'000'000 : 10'000'000'000;
        const bool due = v.lastVolumePoll == kControlUnsetTime || v.lastVolumePoll > now || now - v.lastVolumePoll >= interval;
        if ((event && !echo) || due) {
            float volume = 0;
            if (readVolumeScalar(device, &volume) && std::isfinite(volume))
                v.virtualVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
            std::uint32_t mute = 0;
            if (getDeviceUInt32Property(device, kAudioDevicePropertyMute, &mute))
                v.virtualMute.store(mute != 0, std::memory_order_relaxed);
            v.lastVolumePoll = now;
        } else if (echo) {
            v.lastVolumePoll = now;
        }
    } else {
        // 4. No virtual device.
        if (c.listeners.listenedVirtualDevice != 0) r.unregisterVirtualVolumeListeners(c.listeners.listenedVirtualDevice);
        v.lastSeenVirtualDevice = 0;
        v.lastVolumePoll = kControlUnsetTime;
    }

    // 3. Every pass.
    r.gainPath.updateTargetsFromHud(v.virtualVolume.load(std::memory_order_relaxed), v.virtualMute.load(std::memory_order_relaxed));
    seg.mark(ControlSegment::DevVolume);
}

void DriverDirectOutputRouter::setProxyVolume(float volume) {
    const std::int64_t start = platform::clock().steadyNanos();
    VolumeState& v = control.volume;
    // A value that is not a number keeps the previous volume.
    if (!std::isnan(volume)) v.virtualVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
    v.lastProxyVolumeSet.store(start, std::memory_order_release);
    gainPath.updateTargetsFromHud(v.virtualVolume.load(std::memory_order_relaxed), v.virtualMute.load(std::memory_order_relaxed));
    recordControlSegmentNs(control.load.segment(ControlSegment::Proxy),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(platform::clock().steadyNanos() - start, 0)));
}

void DriverDirectOutputRouter::setProxyMute(bool mute) {
    const std::int64_t start = platform::clock().steadyNanos();
    VolumeState& v = control.volume;
    v.virtualMute.store(mute, std::memory_order_relaxed);
    v.lastProxyMuteSet.store(start, std::memory_order_release);
    gainPath.updateTargetsFromHud(v.virtualVolume.load(std::memory_order_relaxed), mute);
    recordControlSegmentNs(control.load.segment(ControlSegment::Proxy),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(platform::clock().steadyNanos() - start, 0)));
}

OSStatus DriverDirectOutputRouter::virtualVolumeListenerProc(AudioObjectID, UInt32 count,
                                                             const AudioObjectPropertyAddress* addresses, void* client) {
    auto* r = static_cast<DriverDirectOutputRouter*>(client);
    if (r == nullptr) return 0;
    // The notice that follows a proxy change is that change coming back.
    if (isProxyEcho(r->control.volume, platform::clock().steadyNanos())) return 0;
    bool relevant = count == 0 || addresses == nullptr;
    for (UInt32 i = 0; !relevant && i < count; ++i)
        relevant = addresses[i].mSelector == kAudioDevicePropertyVolumeScalar || addresses[i].mSelector == kAudioDevicePropertyMute;
    if (relevant) r->control.events.volumeEvent.store(true, std::memory_order_release);
    r->notifyControlLoop();
    return 0;
}
