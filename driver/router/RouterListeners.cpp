// Listeners on the real output device: they only record what changed and wake the control
// thread, which does the work.

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/control/ListenerSet.h"
#include "driver/log/DriverLog.h"
#include "platform/coreaudio/Selectors.h"

#include <algorithm>

using namespace driver::router;

// Moves the listeners to a new device and reads its starting values. Calling it again for the
// device already listened to changes nothing.
void DriverDirectOutputRouter::registerOutputDeviceListeners(AudioObjectID device) {
    ListenerState& l = control.listeners;
    if (device == kAudioObjectUnknown || device == l.listenedOutputDevice) return;
    // Whatever is still registered goes first: the previous device's listeners, and those of an
    // attempt on which 'livn' could not be added (that device never became the listened one).
    if (l.listenedOutputDevice != kAudioObjectUnknown) unregisterOutputDeviceListeners(l.listenedOutputDevice);
    // kAudioObjectUnknown stands for every device here, which also catches leftovers whose device
    // was not recorded in listenedOutputDevice.
    removeListeners(l.outputDeviceListeners, kAudioObjectUnknown, &outputDeviceListenerProc, this);

    // This result decides below whether the device counts as listened to; failures of the other
    // listeners are not checked.
    const bool aliveListener = addListener(l.outputDeviceListeners, device, kAudioDevicePropertyDeviceIsAlive,
                                           kAudioObjectPropertyScopeGlobal, &outputDeviceListenerProc, this);
    for (AudioObjectPropertySelector selector : {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyBufferFrameSize,
                                                 kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset})
        for (AudioObjectPropertyScope scope : {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput})
            addListener(l.outputDeviceListeners, device, selector, scope, &outputDeviceListenerProc, this);

    // The values are read after the listeners are in place, so a change in between is reported by
    // a listener instead of being missed.
    std::uint32_t value = 0;
    // A reported size of 0 becomes 1, and a failed read gives 512, so the stored size is at least
    // 1.
    outputDevice.appliedOutputBufferFrames.store(
        getDeviceUInt32Property(device, kAudioDevicePropertyBufferFrameSize, &value) ? std::max<std::uint32_t>(value, 1) : 512,
        std::memory_order_release);
    if (getDeviceUInt32Property(device, kAudioDevicePropertyLatency, &value)) {
        // The value is stored before its known flag, both with release order, so a reader that
        // acquires the flag as true also sees the latency. The safety offset below follows the
        // same order.
        outputDevice.hardwareLatency.store(value, std::memory_order_release);
        outputDevice.hardwareLatencyKnown.store(true, std::memory_order_release);
    }
    if (getDeviceUInt32Property(device, kAudioDevicePropertySafetyOffset, &value)) {
        outputDevice.hardwareSafetyOffset.store(value, std::memory_order_release);
        outputDevice.hardwareSafetyKnown.store(true, std::memory_order_release);
    }
    // Without the alive listener the device stays unrecorded, so a later call for it does not
    // return early but removes the leftovers and tries again.
    if (!aliveListener) return;
    l.listenedOutputDevice = device;
    registerOutputDeviceStreamsListeners(device);
}

// Also accepts a device that was only partly registered, which is why it looks for listeners on it
// as well as comparing it with listenedOutputDevice.
void DriverDirectOutputRouter::unregisterOutputDeviceListeners(AudioObjectID device) {
    ListenerState& l = control.listeners;
    if (device == kAudioObjectUnknown) return;
    const bool listened = l.listenedOutputDevice == device;
    if (!listened && !hasListenersOn(l.outputDeviceListeners, device)) return;  // nothing registered there
    RT_LOG_NOTICE("QuorraToneRT: unregisterOutputDeviceListeners for deviceID=%u", device);
    // Stream listeners are added only once a device is recorded as listened to, so they are
    // removed only in that case.
    if (listened) unregisterOutputDeviceStreamsListeners();
    removeListeners(l.outputDeviceListeners, device, &outputDeviceListenerProc, this);
    // Unless this is cleared, registering the same device again would return early and leave it
    // without listeners.
    if (listened) l.listenedOutputDevice = kAudioObjectUnknown;
}
