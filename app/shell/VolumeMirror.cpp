// The volume and mute mirror of the virtual device, and the fine volume keys.

#include <cmath>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellKeys.h"
#include "protocol/FieldAccess.h"

namespace shell {
namespace {

// The scope is fixed to output, so callers vary just the selector and the element: 0 is the main
// element, 1 and 2 are single channels.
AudioObjectPropertyAddress outputAddress(AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
    return {selector, kAudioDevicePropertyScopeOutput, element};
}

// True only for a successful call that filled a whole float with a finite number. `volume` may
// have been overwritten even when the result is false, so callers use it on true alone.
bool readVolume(AudioObjectID device, AudioObjectPropertyElement element, float& volume) {
    const auto where = outputAddress(kAudioDevicePropertyVolumeScalar, element);
    UInt32 size = sizeof volume;
    return AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, &volume) == kAudioHardwareNoError &&
           size == sizeof volume && std::isfinite(volume);
}

// A device without the property, a failed query and a read-only property all give false.
bool settable(AudioObjectID device, const AudioObjectPropertyAddress& where) {
    if (!AudioObjectHasProperty(device, &where)) return false;
    Boolean canSet = false;
    return AudioObjectIsPropertySettable(device, &where, &canSet) == kAudioHardwareNoError && canSet;
}

bool writeVolume(AudioObjectID device, AudioObjectPropertyElement element, float volume) {
    const auto where = outputAddress(kAudioDevicePropertyVolumeScalar, element);
    return AudioObjectSetPropertyData(device, &where, 0, nullptr, sizeof volume, &volume) == kAudioHardwareNoError;
}

// The forwarder's ring carries the volume it plays with while it runs.
bool forwarderRingMapped() { return IsAudioEngineRunning() && GetAudioForwarder()->ringHeader() != nullptr; }

}  // namespace

// The device being listened to wins and saves a search. 0 means that no virtual device was found,
// and the callers then do nothing.
AudioObjectID AppDelegate::volumeTarget() const {
    return volumeListenerDeviceID != 0 ? volumeListenerDeviceID : findVirtualDeviceByUID();
}

// Returns -1 on failure, which cannot be mistaken for a volume in 0..1. The first readable element
// decides: with no main volume, channel 1 at 0.4 and channel 2 at 0.8, the result is 0.4.
float AppDelegate::fetchVolumeForDevice(AudioObjectID device) const {
    if (device == 0) return -1.0f;
    float v = 0;
    for (AudioObjectPropertyElement element : {0u, 1u, 2u})
        if (readVolume(device, element, v)) return v;
    return -1.0f;
}

void AppDelegate::updateSystemVolume() {
    const AudioObjectID target = volumeTarget();
    if (target == 0) return;
    float v = fetchVolumeForDevice(target);
    // One more try, made just when the target is the default output; a second failure leaves the
    // panel as it was.
    if (v < 0 && GetCurrentDefaultOutputDeviceID() == target) v = fetchVolumeForDevice(target);
    if (v < 0) return;
    // While the forwarder runs, its ring has the last word: with the device at 0.5 and the ring at
    // 0.7, the panel gets 0.7. The device must still have been readable to get this far.
    if (forwarderRingMapped()) v = ForwardingVolume(GetAudioForwarder()->ringHeader());
    if (seams_.panel.controllerExists()) seams_.panel.setSystemVolume(v);
}

// A failed read returns before `muted` is touched, so the last known state stands. The field is
// updated even when there is no panel to tell.
void AppDelegate::updateSystemMute() {
    const AudioObjectID target = volumeTarget();
    if (target == 0) return;
    const auto where = outputAddress(kAudioDevicePropertyMute, kAudioObjectPropertyElementMain);
    UInt32 value = 0, size = sizeof value;
    if (AudioObjectGetPropertyData(target, &where, 0, nullptr, &size, &value) != kAudioHardwareNoError) return;
    muted = value != 0;
    if (seams_.panel.controllerExists()) seams_.panel.setSystemMute(muted);
}

void AppDelegate::writeSystemVolume(float volume) {
    const AudioObjectID target = volumeTarget();
    // This test must come before the clamp: fmax() drops a NaN in favour of its other argument, so
    // a NaN would turn into volume 0 and silence the output.
    if (target == 0 || !std::isfinite(volume)) return;
    volume = std::fmin(std::fmax(volume, 0.0f), 1.0f);
    bool written = writeVolume(target, 0, volume);
    for (AudioObjectPropertyElement element : {1u, 2u}) {
        if (written) break;
        if (settable(target, outputAddress(kAudioDevicePropertyVolumeScalar, element)))
            written = writeVolume(target, element, volume);
    }
    // The ring follows only after the device took the value. Without this store,
    // updateSystemVolume() would read the old ring volume back and the panel would jump back to
    // it.
    if (written && forwarderRingMapped()) rt::store(GetAudioForwarder()->ringHeader()->forwardingVolume, volume);
}

// Leaves `muted` alone; updateSystemMute() sets it from what the device reports, so a refused
// write does not put the field out of step.
void AppDelegate::writeSystemMute(bool mute) {
    const AudioObjectID target = volumeTarget();
    if (target == 0) return;
    const auto where = outputAddress(kAudioDevicePropertyMute, kAudioObjectPropertyElementMain);
    if (!settable(target, where)) return;
    const UInt32 value = mute ? 1 : 0;
    AudioObjectSetPropertyData(target, &where, 0, nullptr, sizeof value, &value);
}

// A burst of notices gives one refresh per 30 ms window.
void AppDelegate::scheduleRefresh(bool& pending, void (AppDelegate::*refresh)()) {
    // The flag is captured by reference, so it has to be a member that outlives the delay, not a
    // local. It is cleared before the refresh runs, so a notice that arrives during the refresh
    // starts a new window instead of being lost. Notices at 0, 10 and 20 ms share the refresh at
    // about 30 ms; one at 35 ms opens the next window.
    if (pending) return;
    pending = true;
    after(0.030, [this, &pending, refresh] {
        if (isTerminating()) return;
        pending = false;
        (this->*refresh)();
    });
}

// Volume and mute have a flag each, so a pending volume refresh does not swallow a mute notice.
void AppDelegate::scheduleSystemVolumeRefresh() { scheduleRefresh(volumeRefreshPending, &AppDelegate::updateSystemVolume); }

void AppDelegate::scheduleSystemMuteRefresh() { scheduleRefresh(muteRefreshPending, &AppDelegate::updateSystemMute); }

void AppDelegate::removeVolumeListeners() {
    if (volumeListenerDeviceID == 0) return;
    for (auto [selector, context] : {std::pair{kAudioDevicePropertyVolumeScalar, &volumeListener_},
                                     std::pair{kAudioDevicePropertyMute, &muteListener_}}) {
        // Removal must name the same address, procedure and client data as the registration in
        // attachVolumeListenerWithRetry(), or the listener is not found.
        const auto where = outputAddress(selector, kAudioObjectPropertyElementMain);
        AudioObjectRemovePropertyListener(volumeListenerDeviceID, &where, &listenerTrampoline, context->clientData());
    }
    volumeListenerDeviceID = 0;
}

// Started with 0, it searches at attempts 0 to 10, with ten waits of 0.2 s between them, so it
// gives up after about 2 s. It can be called again later: a device that already has the listeners
// is left as it is.
void AppDelegate::attachVolumeListenerWithRetry(int attempt) {
    if (isTerminating()) return;
    updateSystemVolume();
    updateSystemMute();
    const AudioObjectID device = findVirtualDeviceByUID();
    if (device == 0) {
        if (attempt > 9) {
            QUORRA_LOG("[QuorraTone] Failed to find virtual device after 10 retries for volume sync.");
            return;
        }
        after(0.2, [this, attempt] { attachVolumeListenerWithRetry(attempt + 1); });
        return;
    }
    updateSystemVolume();
    updateSystemMute();
    // The virtual device can come back under a new ID. The old listeners go first, since one field
    // holds the ID and removal needs it; an unchanged ID stops at the next line, which prevents a
    // double registration.
    if (volumeListenerDeviceID != 0 && volumeListenerDeviceID != device) removeVolumeListeners();
    if (volumeListenerDeviceID != 0) return;
    const auto volume = outputAddress(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyElementMain);
    if (AudioObjectAddPropertyListener(device, &volume, &listenerTrampoline, volumeListener_.clientData()) !=
        kAudioHardwareNoError)
        return;
    // Recorded only once the volume listener is in place. After a failure the field stays 0, so a
    // later call tries again.
    volumeListenerDeviceID = device;
    const auto mute = outputAddress(kAudioDevicePropertyMute, kAudioObjectPropertyElementMain);
    AudioObjectAddPropertyListener(device, &mute, &listenerTrampoline, muteListener_.clientData());
    QUORRA_LOG("[QuorraTone] Volume/Mute listeners successfully attached to device %u", device);
}

// --- accessibility trust and the event tap ---

bool AppDelegate::checkAccessibilityPermissions(bool prompt) { return services_.eventTap.isTrusted(prompt); }

// True when a tap exists at the end, whether new or already there. Without trust it fails with
// just a log line; the alert and the new prompt are for a refusal despite trust.
bool AppDelegate::setupEventTap() {
    auto& tap = services_.eventTap;
    if (tap.exists()) return true;
    if (tap.create([this](int type, platform::app::KeyEvent& event) { eventTapCallback(type, event); })) {
        tap.setEnabled(true);
        return true;
    }
    QUORRA_LOG("Failed to create event tap.");
    if (!checkAccessibilityPermissions(false)) return false;
    // Trusted, yet refused: a stale grant. Clear it, tell the user, and ask again.
    forceResetAccessibilitySilent();
    services_.alerts.runModal(platform::app::Alerts::Style::Warning, localized("ALERT_ACCESSIBILITY_STALE_TITLE"),
                              localizedWithFormat("ALERT_ACCESSIBILITY_STALE_MSG", {"QuorraTone", "QuorraTone"}),
                              {localized("BUTTON_OK")});
    checkAccessibilityPermissions(true);
    // Hands over to applicationDidBecomeActive(), which tries again once the user returns to the
    // app with trust granted.
    isWaitingForAccessibility = true;
    return false;
}

void AppDelegate::tearDownEventTap() {
    if (!services_.eventTap.exists()) return;
    services_.eventTap.setEnabled(false);
    services_.eventTap.destroy();
}

void AppDelegate::eventTapCallback(int type, platform::app::KeyEvent& event) {
    // The system switches off a tap whose callback was too slow. Unless it is enabled again here,
    // no later key press would arrive.
    if (type == kEventTypeTapDisabledByTimeout) {
        services_.eventTap.setEnabled(true);
        return;
    }
    // The state is gathered anew for each event, so a changed setting or default device counts
    // from the next key press.
    rewriteVolumeKeyEvent(type, event, FineStepState{fineGrained, fineGrainedAll, isQuorraToneDefault});
}

// This platform has no command that resets an accessibility grant; nothing is run.
void AppDelegate::forceResetAccessibilitySilent() {
    QUORRA_LOG("[QuorraTone] Silently resetting Accessibility permissions (pre-prompt): %s",
           "(no reset on this platform)");
}

void AppDelegate::onResetAccessibility() {
    QUORRA_LOG("[QuorraTone] Resetting Accessibility permissions: %s", "(no reset on this platform)");
    services_.alerts.runModal(platform::app::Alerts::Style::Informational, localized("ALERT_RESET_ACCESSIBILITY_TITLE"),
                              localizedWithFormat("ALERT_RESET_ACCESSIBILITY_MSG", {"QuorraTone"}),
                              {localized("BUTTON_OK")});
    // Also ends a pending wait; otherwise the next activation with trust would switch the fine
    // steps back on. The tap stays, but with `fineGrained` false rewriteVolumeKeyEvent() leaves
    // its events unchanged.
    isWaitingForAccessibility = false;
    fineGrained = false;
    services_.defaults.setBool(defaultsKey(keys::FineGrainedSteps), false);
    if (seams_.panel.controllerExists()) seams_.panel.updateUI();
}

void AppDelegate::applicationDidBecomeActive() {
    if (!isWaitingForAccessibility || !checkAccessibilityPermissions(false)) return;
    // Cleared before setupEventTap(), which may set it again when the tap is still refused;
    // clearing it afterwards would lose that new wait.
    isWaitingForAccessibility = false;
    if (setupEventTap()) {
        fineGrained = true;
        services_.defaults.setBool(defaultsKey(keys::FineGrainedSteps), true);
        if (seams_.panel.controllerExists()) seams_.panel.updateUI();
    }
}

}  // namespace shell
