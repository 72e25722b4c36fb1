// HAL property listeners of the router: the system's device list and default output, the
// current output's streams and the virtual device's volume and mute. The procedures only record
// what changed and wake the control thread; cache updates, buffer sets and publishing happen
// there. Registration runs on the control thread (and in setup and shutdown).

#include <vector>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/ListenerSet.h"
#include "platform/coreaudio/AudioHardware.h"

using namespace driver::router;

namespace {

// Core Audio takes a listener off only when the object, address, procedure and client pointer
// match those it was added with, so these constants serve both the adds and the removes below.
constexpr AudioObjectPropertyAddress kDevicesAddress{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                                     kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultOutputAddress{kAudioHardwarePropertyDefaultOutputDevice,
                                                           kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
// Volume and mute are listened to on the output scope alone. A volume change announced on the
// global scope is found by the timed poll in followVirtualVolume, which tries both scopes.
constexpr AudioObjectPropertyAddress kVolumeAddress{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput,
                                                    kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kMuteAddress{kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput,
                                                  kAudioObjectPropertyElementMain};

// Asks for the byte size first, then for the ids. A failed call or a device without output streams
// gives an empty list, so the caller's loop simply does nothing.
std::vector<AudioObjectID> outputStreams(AudioObjectID device) {
    const AudioObjectPropertyAddress a{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) != kAudioHardwareNoError || size == 0) return {};
    std::vector<AudioObjectID> streams(size / sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, streams.data()) != kAudioHardwareNoError) return {};
    // The second call writes back the bytes it filled, which can be fewer if a stream went away in
    // between. With 12 bytes announced and 8 delivered, two ids stay and the zero tail is cut off.
    streams.resize(size / sizeof(AudioObjectID));
    return streams;
}

}  // namespace

// Each flag records whether its own add succeeded. Calling this again therefore adds nothing
// twice, but does retry a listener that failed before.
void DriverDirectOutputRouter::registerSystemDeviceListeners() {
    ListenerState& l = control.listeners;
    if (!l.devicesListener)
        l.devicesListener = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevicesAddress, &systemDevicesListenerProc,
                                                           this) == kAudioHardwareNoError;
    if (!l.defaultOutputListener)
        l.defaultOutputListener = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultOutputAddress,
                                                                 &systemDevicesListenerProc, this) == kAudioHardwareNoError;
}

// Removes just the listeners whose flags are set, then clears both flags whatever the removals
// returned, so a later registration starts afresh.
void DriverDirectOutputRouter::unregisterSystemDeviceListeners() {
    ListenerState& l = control.listeners;
    if (l.devicesListener) AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevicesAddress, &systemDevicesListenerProc, this);
    if (l.defaultOutputListener)
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDefaultOutputAddress, &systemDevicesListenerProc, this);
    l.devicesListener = l.defaultOutputListener = false;
}

// Tries two selectors in two scopes on every output stream, so a device with two streams gets
// eight attempts. Listeners of an earlier device are not dropped here; that is left to
// unregisterOutputDeviceStreamsListeners.
void DriverDirectOutputRouter::registerOutputDeviceStreamsListeners(AudioObjectID device) {
    ListenerState& l = control.listeners;
    for (AudioObjectID stream : outputStreams(device))
        for (AudioObjectPropertySelector selector : {kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset})
            for (AudioObjectPropertyScope scope : {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput})
                if (addListener(l.streamListeners, stream, selector, scope, &outputDeviceListenerProc, this))
                    RT_LOG_NOTICE("QuorraToneRT: registered stream listener for streamID=%u, sel=%u, scope=%u", stream, selector, scope);
}

void DriverDirectOutputRouter::unregisterOutputDeviceStreamsListeners() {
    removeListeners(control.listeners.streamListeners, kAudioObjectUnknown, &outputDeviceListenerProc, this);
}

// One virtual device is listened to at a time. An unknown device or the one already listened to
// changes nothing, so repeated calls do not stack up listeners.
void DriverDirectOutputRouter::registerVirtualVolumeListeners(AudioObjectID device) {
    ListenerState& l = control.listeners;
    if (device == kAudioObjectUnknown || device == l.listenedVirtualDevice) return;
    // The old device is released while listenedVirtualDevice still names it, since that field is
    // the sole record here of where the listeners sit.
    if (l.listenedVirtualDevice != kAudioObjectUnknown) unregisterVirtualVolumeListeners(l.listenedVirtualDevice);
    AudioObjectAddPropertyListener(device, &kVolumeAddress, &virtualVolumeListenerProc, this);
    AudioObjectAddPropertyListener(device, &kMuteAddress, &virtualVolumeListenerProc, this);
    l.listenedVirtualDevice = device;
    // Changes made before the listeners were added raised no notice, so a read is requested by
    // hand.
    control.events.volumeEvent.store(true, std::memory_order_release);  // the next pass polls
}

void DriverDirectOutputRouter::unregisterVirtualVolumeListeners(AudioObjectID device) {
    ListenerState& l = control.listeners;
    if (device == kAudioObjectUnknown) return;
    AudioObjectRemovePropertyListener(device, &kVolumeAddress, &virtualVolumeListenerProc, this);
    AudioObjectRemovePropertyListener(device, &kMuteAddress, &virtualVolumeListenerProc, this);
    // The record is cleared only if it names this device; removing from another one must not
    // forget the current registration.
    if (l.listenedVirtualDevice == device) l.listenedVirtualDevice = kAudioObjectUnknown;
}

// Serves both the device list and the default output, so the control thread learns that one of
// them changed but not which.
OSStatus DriverDirectOutputRouter::systemDevicesListenerProc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                                                             void* client) {
    auto* r = static_cast<DriverDirectOutputRouter*>(client);
    if (r == nullptr) return 0;
    // The flag is set before the wake. In the other order the control thread could wake, find
    // nothing and go back to waiting.
    r->control.events.deviceListChanged.store(true, std::memory_order_release);
    r->notifyControlLoop();
    return 0;
}

// One call can carry several addresses, and each may raise a different event. The control thread
// is woken once, after all flags are set.
OSStatus DriverDirectOutputRouter::outputDeviceListenerProc(AudioObjectID, UInt32 count,
                                                            const AudioObjectPropertyAddress* addresses, void* client) {
    auto* r = static_cast<DriverDirectOutputRouter*>(client);
    if (r == nullptr) return 0;
    ControlEvents& ev = r->control.events;
    // A notice without addresses does not say what changed; it is handled as a possible loss of
    // the device.
    if (count == 0 || addresses == nullptr) ev.outputAliveChanged.store(true, std::memory_order_release);
    for (UInt32 i = 0; addresses != nullptr && i < count; ++i) {
        switch (addresses[i].mSelector) {
            case kAudioDevicePropertyBufferFrameSize:
                ev.outputBufferSizeChanged.store(true, std::memory_order_release);
                break;
            case kAudioDevicePropertyDeviceIsAlive:
                ev.outputAliveChanged.store(true, std::memory_order_release);
                break;
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
                ev.outputTimingChanged.store(true, std::memory_order_release);
                break;
            case kAudioDevicePropertyNominalSampleRate:
                ev.outputRateChanged.store(true, std::memory_order_release);
                break;
            // Other selectors raise no event, though the control thread is still woken below.
            default:
                break;
        }
    }
    r->notifyControlLoop();
    return 0;
}
