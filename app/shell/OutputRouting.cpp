// The output routing policy: which device is the default output, and where the plug-in or the
// application-side forwarder plays.

#include <algorithm>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellKeys.h"
#include "platform/clock/Clock.h"

namespace shell {
namespace {

bool beginsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The switch debounce: the last accepted request and when (monotonic), for the process.
struct SwitchDebounce {
    AudioObjectID lastID = 0;
    std::int64_t lastNanos = 0;
    bool any = false;
};
SwitchDebounce& debounce() {
    static SwitchDebounce d;
    return d;
}

const OutputDeviceInfo* listedByID(const std::vector<OutputDeviceInfo>& list, AudioObjectID id) {
    for (const auto& d : list)
        if (d.id == id) return &d;
    return nullptr;
}

// Only a stored value is clamped; a missing key returns `absent` as it is. With the range 0 to
// 4096, a stored 5000 gives 4096 and a stored -5 gives 0. Callers pass the full 64-bit range for
// values that need no limit.
std::int64_t clampedInteger(const platform::app::UserDefaults& d, const char* name, std::int64_t lo, std::int64_t hi,
                            std::int64_t absent) {
    const std::string key = defaultsKey(name);
    if (!d.exists(key)) return absent;
    return std::clamp(d.integer(key), lo, hi);
}

}  // namespace

void resetSwitchDebounceForTesting() { debounce() = {}; }

// A prefix test, so every device whose name begins with the product name counts as own, not just
// one id. An empty name does not count.
bool IsOwnVirtualDeviceByName(AudioObjectID id) {
    const std::string name = GetDeviceName(id);
    return !name.empty() && beginsWith(name, "QuorraTone");
}

// Gives the id back when it can be a playback target and 0 when it cannot: no id, no output
// channels, or an own device, which would make the plug-in play into itself. The second argument
// has no effect, so other virtual devices pass either way.
AudioObjectID ResolveSafeRTTargetDeviceID(AudioObjectID id, bool) {
    if (id == 0 || GetOutputChannels(id) == 0 || IsOwnVirtualDeviceByName(id)) return 0;
    return id;
}

// Tries the id first and the device's UID only when the id is refused. True means that the request
// was accepted, not that the output has moved; confirmRTOutputSwitch checks that later.
bool PerformRTOutputSwitchRequest(AudioObjectID id) {
    QUORRA_LOG("[QuorraTone] RequestRTOutputSwitch begin id=%u", id);
    if (QuorraToneRTSetOutputDeviceID(id)) {
        QUORRA_LOG("[QuorraTone] RequestRTOutputSwitch id-path accepted id=%u", id);
        return true;
    }
    const std::string uid = GetDeviceUID(id);
    if (uid.empty()) {
        QUORRA_LOG("[QuorraTone] RequestRTOutputSwitch failed: id=%u uid-empty", id);
        return false;
    }
    const bool ok = QuorraToneRTSetOutputDeviceUID(uid.c_str());
    QUORRA_LOG("[QuorraTone] RequestRTOutputSwitch uid-fallback id=%u uid=%s result=%s", id, uid.c_str(),
           ok ? "ok" : "failed");
    return ok;
}

// Sends a request only when one is needed, then applies the reported latency for the device. The
// snapshot is refreshed first because the three ids are compared right after it. A request for the
// same id that is pending but not yet observed is left to finish: for id 70 with current 50,
// pending 70 and observed 60 nothing is sent, while observed 70 with current still 50 sends it
// again.
bool RequestRTOutputSwitchIfNeeded(AudioObjectID id, const platform::app::UserDefaults& defaults) {
    if (id == 0) return false;
    QuorraToneRTUpdateStatsSnapshot();
    const AudioObjectID current = QuorraToneRTOutputDeviceID();
    const AudioObjectID pending = QuorraToneRTOutputRequestID();
    const AudioObjectID observed = QuorraToneRTOutputObservedRequestID();
    if (id != current && (pending != id || observed == id)) {
        auto& d = debounce();
        const std::int64_t now = platform::clock().steadyNanos();
        // A repeat of the last accepted id within one second counts as success, without a new
        // request or a new latency write. Another id is not held back, and a refused request
        // leaves the record unchanged, so it can be retried at once.
        if (d.any && d.lastID == id && now - d.lastNanos < 1'000'000'000) return true;
        if (!PerformRTOutputSwitchRequest(id)) return false;
        d = {id, now, true};
    }
    ApplyRTReportedLatencyForOutputDevice(id, defaults);
    return true;
}

// Resolves the two modes into frame counts and hands them to the engine. With nothing stored,
// latency is mode 0 and safety mode 1, so a device with a safety offset of 48 gets 0/48 as an
// override. With latency mode 2, a stored 256 and safety mode 1, it gets 256/48.
void ApplyRTReportedLatencyForOutputDevice(AudioObjectID id, const platform::app::UserDefaults& d) {
    const std::int64_t L = clampedInteger(d, keys::MirrorLatency, INT64_MIN, INT64_MAX, 0);
    const std::int64_t S = clampedInteger(d, keys::VirtualSafetyMode, INT64_MIN, INT64_MAX, 1);
    const auto lat = static_cast<std::uint32_t>(clampedInteger(d, keys::VirtualLatencyOverrideLatency, 0, 4096, 0));
    const auto saf = static_cast<std::uint32_t>(clampedInteger(d, keys::VirtualLatencyOverrideSafety, 0, 4096, 0));
    const std::uint32_t on = clampedInteger(d, keys::ReportedSafetyOffsetMode, INT64_MIN, INT64_MAX, 0) > 0 ? 1 : 0;
    const auto off = static_cast<std::int32_t>(clampedInteger(d, keys::ReportedSafetyOffset, -4096, 4096, 0));
    const std::uint32_t hw = GetDeviceLatencyFrames(id);
    const std::uint32_t hs = GetDeviceSafetyOffsetFrames(id);

    std::uint32_t resolvedLatency = 0;
    if (L == 1) resolvedLatency = hw;
    else if (L == 2) resolvedLatency = lat;
    else if (L == 3) resolvedLatency = QuorraToneRTResolvedFixedCursorLatencyFrames();
    // Mirroring needs both modes at 1 and switches the override off, so at most one of the two is
    // on. With both modes at 0 neither is.
    const bool mirror = L == 1 && S == 1;
    QuorraToneRTSetMirrorHardwareLatency(mirror);
    QuorraToneRTSetReportedSafetyOffset(on, off);
    const std::uint32_t resolvedSafety = S == 2 ? saf : (S == 1 ? hs : 0);
    QuorraToneRTSetVirtualLatencySafetyOverride((L != 0 || S != 0) && !mirror, resolvedLatency, resolvedSafety);
    QUORRA_LOG("[QuorraTone] Applied reported Lat/Saf for RT output id=%u mode=%ld/%ld resolved=%u/%u safOffsetMode=%u "
           "safOffset=%d hw=%u/%u",
           id, static_cast<long>(L), static_cast<long>(S), resolvedLatency, resolvedSafety, on, off, hw, hs);
}

// An own device that is already the default output wins over the lookup, so a device in use is
// kept.
AudioObjectID AppDelegate::findVirtualDeviceByUID() const {
    const AudioObjectID current = GetCurrentDefaultOutputDeviceID();
    if (current != 0 && IsOwnVirtualDeviceByName(current)) return current;
    return FindRTVirtualAudioDevice();
}

void AppDelegate::stopForwarderIfRunning() {
    if (IsAudioEngineRunning()) StopForwarding();
}

// Does nothing without a selection. The force flag is passed on but not cleared here;
// handleDeviceChange clears it after its own start.
void AppDelegate::startForwarding() {
    if (selectedID == 0) return;
    StartForwarding(selectedID, forceSyncOnNextStart);
    updateSystemVolume();
    updateSystemMute();
}

void AppDelegate::setDefaultOutputDevice(AudioObjectID id, OSStatus* status) {
    const AudioObjectPropertyAddress where{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
    const OSStatus s = AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof id, &id);
    if (status) *status = s;
}

// The plug-in road: the plug-in plays to the selection unless it already does.
void AppDelegate::requestSelectionOnPlugInRoad(bool onlyWhenAllowed) {
    if (onlyWhenAllowed && !routeSwitchAllowed()) return;
    if (ResolveSafeRTTargetDeviceID(selectedID, showOtherVirtual) == 0) return;
    QuorraToneRTUpdateStatsSnapshot();
    if (QuorraToneRTOutputDeviceID() != selectedID) RequestRTOutputSwitchIfNeeded(selectedID, services_.defaults);
}

// Brings the default output and the audio route in line with the stored device name. Only the own
// device is ever set as the default again; when another device is wanted, the forwarder is merely
// stopped. Without `allowReassert`, a default that has moved away from the own device is noted and
// left alone. A missing target ends the call before any device is touched.
void AppDelegate::ensureDesiredDefaultDeviceAllowReassert(bool allowReassert) {
    const AudioObjectID desire = findVirtualDeviceByUID();
    const AudioObjectID rt = FindRTVirtualOutputID();
    AudioObjectID target = 0;
    if (desiredDefaultDeviceName && beginsWith(*desiredDefaultDeviceName, "QuorraTone")) {
        target = desire;
        if (desire == 0) {
            isQuorraToneDefault = false;
            return;
        }
    } else if (desiredDefaultDeviceName) {
        for (const auto& d : GetOutputDevices(false, showOtherVirtual))
            if (d.name == *desiredDefaultDeviceName) {
                target = d.id;
                break;
            }
        if (target == 0) {
            isQuorraToneDefault = false;
            return;
        }
    } else {
        isQuorraToneDefault = false;
        return;
    }

    AudioObjectID current = 0;
    const AudioObjectPropertyAddress where{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
    UInt32 size = sizeof current;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &current) != kAudioHardwareNoError)
        return;
    const bool switchAllowed = routeSwitchAllowed();

    if (!allowReassert && target == desire && current != target) {
        isQuorraToneDefault = false;
        return;
    }
    if (current == target) {
        isQuorraToneDefault = target == desire;
        if (!isQuorraToneDefault) {
            stopForwarderIfRunning();
            return;
        }
    } else {
        if (target != desire) {
            isQuorraToneDefault = false;
            stopForwarderIfRunning();
            return;
        }
        standardOutput_("[QuorraTone] Default output is not QuorraTone (Current: " + std::to_string(current) +
                        ", Desire: " + std::to_string(desire) + "). Re-asserting...\n");
        OSStatus status = 0;
        setDefaultOutputDevice(target, &status);
        // Only a default output that was really set counts.
        isQuorraToneDefault = status == kAudioHardwareNoError;
    }
    // When the target is the plug-in's output, the plug-in plays to the selection itself and the
    // forwarder is stopped, so the two do not play at once. Any other own device needs the
    // forwarder.
    if (rt != 0 && target == rt) {
        stopForwarderIfRunning();
        if (switchAllowed) requestSelectionOnPlugInRoad(false);
    } else if (!IsAudioEngineRunning()) {
        startForwarding();
    }
}

// Takes the present default output as the user's choice, stores it and starts the matching route.
// An own device is stored under the fixed name that the prefix test in
// ensureDesiredDefaultDeviceAllowReassert recognizes. A device missing from the list gives no
// name, so the earlier choice stays.
void AppDelegate::adoptCurrentDefaultOutputDevice() {
    const AudioObjectID current = GetCurrentDefaultOutputDeviceID();
    if (current == 0) return;
    const AudioObjectID own = findVirtualDeviceByUID();
    const bool isRT = current == FindRTVirtualOutputID();
    const bool isOwn = current == own || isRT;
    std::string name;
    if (isOwn) {
        name = "QuorraTone";
    } else {
        const auto list = GetOutputDevices(false, showOtherVirtual);
        if (const auto* d = listedByID(list, current)) name = d->name;
    }
    if (!name.empty()) {
        desiredDefaultDeviceName = name;
        services_.defaults.setString(defaultsKey(keys::DesiredDefaultDeviceName), name);
    }
    isQuorraToneDefault = isOwn;
    if (isRT) {
        stopForwarderIfRunning();
        requestSelectionOnPlugInRoad(false);
    } else if (isOwn) {
        if (!IsAudioEngineRunning()) startForwarding();
    } else {
        stopForwarderIfRunning();
    }
}

// While the start-up route is held, a moved default output and a changed device list get the same
// answer: a restarted server brings both at once with its own default output, and their notices
// may be handled in either order, each against whichever server answers by then. Adopting the
// moved default there would store the server's own choice as the user's and end the re-asserting.
void AppDelegate::holdOrAdoptDefaultOutput() {
    if (!routeSwitchAllowed()) ensureDesiredDefaultDeviceAllowReassert(true);
    else adoptCurrentDefaultOutputDevice();
}

// Order matters: the default output is settled first, then the selection is matched against the
// new list, and then the forwarder follows. The UID decides when there is one; the name is used
// only without a UID, so a device with the same name does not replace an unplugged one.
void AppDelegate::handleDeviceChange() {
    if (isTerminating()) return;
    holdOrAdoptDefaultOutput();

    const auto list = GetOutputDevices(false, showOtherVirtual);
    const OutputDeviceInfo* found = nullptr;
    if (selectedUID && !selectedUID->empty()) {
        for (const auto& d : list)
            if (d.uid == *selectedUID) {
                selectedName = d.name;
                if (d.id != 0) found = &d;
                break;
            }
    } else if (selectedName && !selectedName->empty()) {
        for (const auto& d : list)
            if (d.name == *selectedName) {
                selectedUID = d.uid;
                if (d.id != 0) found = &d;
                break;
            }
    }
    if (found) {
        selectedID = found->id;
        if (selectedUID && !selectedUID->empty())
            services_.defaults.setString(defaultsKey(keys::SelectedOutputDeviceUID), *selectedUID);
    }

    if (FindRTVirtualOutputID() != 0) {
        stopForwarderIfRunning();
        if (seams_.panel.controllerExists()) seams_.panel.updateUI();
        return;
    }
    AudioForwarder& forwarder = *GetAudioForwarder();
    if (!found) {
        if (IsAudioEngineRunning()) {
            // The forwarder keeps playing while its own device is still listed, even if the
            // selection is gone.
            if (!listedByID(list, forwarder.outputDevice())) {
                standardOutput_("[QuorraTone] Current device unplugged. Stopping and waiting...\n");
                StopForwarding();
                forwarder.setState(EngineState::Reconnecting);
            }
        } else if (selectedName && !selectedName->empty()) {
            forwarder.setState(EngineState::Reconnecting);
        }
    } else if (!IsAudioEngineRunning() || forwarder.outputDevice() != selectedID || forceSyncOnNextStart) {
        standardOutput_("[QuorraTone] (Re)starting forwarding for device \"" + selectedName.value_or("") +
                        "\" (forced=" + (forceSyncOnNextStart ? "YES" : "NO") + ")...\n");
        startForwarding();
        forceSyncOnNextStart = false;
    }
    if (seams_.panel.controllerExists()) seams_.panel.updateUI();
}

void AppDelegate::onSelectID(AudioObjectID id) {
    if (ResolveSafeRTTargetDeviceID(id, showOtherVirtual) == 0) {
        QUORRA_LOG("[QuorraTone] Ignored output select: no safe target device.");
        return;
    }
    selectedID = id;
    startupRouteLockActive = false;
    const auto list = GetOutputDevices(false, showOtherVirtual);
    if (const auto* d = listedByID(list, id)) {
        selectedName = d->name;
        selectedUID = d->uid;
    }
    storeSelection(true);

    const AudioObjectID rt = FindRTVirtualOutputID();
    if (rt != 0 && GetCurrentDefaultOutputDeviceID() == rt) {
        const bool accepted = RequestRTOutputSwitchIfNeeded(id, services_.defaults);
        const std::string uid = selectedUID.value_or("");
        // The confirmation runs whether or not the request was accepted: up to 12 checks, 0.25
        // seconds apart, the last after about 3 seconds. It carries the id and UID of this choice,
        // so a later choice of another device ends it.
        after(0.25, [this, id, uid] { confirmRTOutputSwitch(id, uid, 12); });
        if (!accepted) {
            QUORRA_LOG("[QuorraTone] RT output switch request pending (stats not ready), id=%u", id);
            // Ten retries, from 0.2 to 2 seconds. After one is accepted, the debounce holds back
            // further requests for the same id for a second.
            for (int i = 1; i <= 10; ++i) after(0.2 * i, [this, id, uid] { retrySwitchRequest(id, uid); });
        }
        stopForwarderIfRunning();
    } else {
        startForwarding();
    }
}

// A retry of a request that could not be sent; only while the user's choice still stands.
void AppDelegate::retrySwitchRequest(AudioObjectID id, const std::string& uid) {
    if (isTerminating() || !selectionStands(id, uid)) return;
    RequestRTOutputSwitchIfNeeded(id, services_.defaults);
}

// With a UID, the UID alone decides, because a device can come back with another id: a choice made
// as id 70 still stands when the same UID is now 85.
bool AppDelegate::selectionStands(AudioObjectID id, const std::string& uid) const {
    if (!uid.empty()) return selectedUID && *selectedUID == uid;
    return selectedID == id;
}

// Checks that the plug-in really plays to the chosen device and asks again until it does or the
// count runs out. The UID is looked up afresh each time to get the present id; if it is not
// listed, the id is used after the usual target test. Success applies the reported latency and
// ends the chain.
void AppDelegate::confirmRTOutputSwitch(AudioObjectID id, std::string uid, int remaining) {
    if (isTerminating() || !selectionStands(id, uid)) return;
    const AudioObjectID candidate = uid.empty() ? selectedID : id;
    AudioObjectID target = 0;
    bool byUID = false;
    if (!uid.empty()) {
        for (const auto& d : GetOutputDevices(false, showOtherVirtual))
            if (d.uid == uid) {
                if (d.id == 0) return;
                target = d.id;
                byUID = true;
                break;
            }
    }
    if (!byUID) {
        target = ResolveSafeRTTargetDeviceID(candidate, showOtherVirtual);
        if (target == 0) return;
    }
    QuorraToneRTUpdateStatsSnapshot();
    if (QuorraToneRTOutputDeviceID() == target) {
        ApplyRTReportedLatencyForOutputDevice(target, services_.defaults);
        return;
    }
    QUORRA_LOG("[QuorraTone] RT output switch confirmation reassert id=%u remaining=%d", target, remaining);
    // Calls the request directly, since the debounce in RequestRTOutputSwitchIfNeeded would
    // swallow repeats within a second.
    if (PerformRTOutputSwitchRequest(target)) ApplyRTReportedLatencyForOutputDevice(target, services_.defaults);
    if (remaining >= 2)
        after(0.25, [this, target, uid = std::move(uid), remaining] { confirmRTOutputSwitch(target, uid, remaining - 1); });
}

void AppDelegate::onSelectDefaultDeviceID(AudioObjectID id) {
    const AudioObjectID own = findVirtualDeviceByUID();
    const AudioObjectID rt = FindRTVirtualOutputID();
    const auto list = GetOutputDevices(false, showOtherVirtual);
    if (id == own && own != 0) {
        desiredDefaultDeviceName = "QuorraTone";
    } else if (const auto* d = listedByID(list, id)) {
        desiredDefaultDeviceName = d->name;
    } else {
        QUORRA_LOG("[QuorraTone] Warning: failed to resolve default device name for id=%u", id);
    }
    if (desiredDefaultDeviceName)
        services_.defaults.setString(defaultsKey(keys::DesiredDefaultDeviceName), *desiredDefaultDeviceName);
    else
        services_.defaults.remove(defaultsKey(keys::DesiredDefaultDeviceName));
    startupRouteLockActive = false;

    OSStatus status = 0;
    setDefaultOutputDevice(id, &status);
    if (status != kAudioHardwareNoError)
        QUORRA_LOG("[QuorraTone] Failed to set default output device (%u), err=%d", id, static_cast<int>(status));
    ensureDesiredDefaultDevice();

    // The plug-in's output and foreign devices stop the forwarder; only an own device other than
    // the plug-in's output starts it.
    if (rt == 0 || id != rt) {
        if (id == own) {
            if (!IsAudioEngineRunning()) startForwarding();
        } else {
            stopForwarderIfRunning();
        }
    } else {
        stopForwarderIfRunning();
    }
    // Choosing the plug-in's output also needs a device for it to play to, so the selection is
    // requested when it is a usable target.
    if (rt != 0 && id == rt && ResolveSafeRTTargetDeviceID(selectedID, showOtherVirtual) != 0) {
        RequestRTOutputSwitchIfNeeded(selectedID, services_.defaults);
        if (const auto* d = listedByID(list, selectedID)) selectedName = d->name;
        storeSelection(false);
    }
    if (seams_.panel.controllerExists()) seams_.panel.updateUI();
}

}  // namespace shell
