// Listeners on the real output device: they only record what changed and wake the control
// thread, which does the work.

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/DevicePropertyReaders.h"
#include "platform/coreaudio/Selectors.h"

#include <algorithm>

using namespace DriverDirectOutputRouterInternal;

void DriverDirectOutputRouter::registerOutputDeviceListeners(AudioObjectID device) {
    if (device == kAudioObjectUnknown) return;
    std::uint32_t value = 0;
    appliedOutputBufferFrames.store(
        getDeviceUInt32Property(device, kAudioDevicePropertyBufferFrameSize, &value) ? std::max<std::uint32_t>(value, 1) : 512,
        std::memory_order_release);
    if (getDeviceUInt32Property(device, kAudioDevicePropertyLatency, &value)) {
        hardwareLatency.store(value, std::memory_order_release);
        hardwareLatencyKnown.store(true, std::memory_order_release);
    }
    if (getDeviceUInt32Property(device, kAudioDevicePropertySafetyOffset, &value)) {
        hardwareSafetyOffset.store(value, std::memory_order_release);
        hardwareSafetyKnown.store(true, std::memory_order_release);
    }
}

void DriverDirectOutputRouter::unregisterOutputDeviceListeners(AudioObjectID) {}
