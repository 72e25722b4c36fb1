/*
 * Turns a device id or a UID into one switch request in the shared block. Both entry points first
 * check the device against a fresh hardware list and refuse it before anything is written, then
 * pass through the same write helper and log the result. A true return means the request was
 * written, not that the output has changed.
 */
#include "app/engine/OutputSwitch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "app/engine/DeviceQueries.h"
#include "app/engine/EngineLog.h"
#include "app/engine/WriteTransaction.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"

namespace {

// The strings first and the device id last, with release: the plug-in acts on a new id, and
// must then find the name and UID that belong to it.
bool writeRequest(AudioObjectID device, std::string_view name, std::string_view uid) {
    return MutateRTDirectStats([device, name, uid](RTDirectStats* b) {
        rt::writeString(b->outputTargetName, name);  // at most 127 bytes, NUL-filled
        rt::writeString(b->outputTargetUid, uid);    // at most 255 bytes, NUL-filled
        rt::store(b->outputRequestId, device, std::memory_order_release);
    });
}

const char* outcome(bool ok) { return ok ? "ok" : "failed"; }

}  // namespace

bool QuorraToneRTSetOutputDeviceID(AudioObjectID device) {
    if (device == kAudioObjectUnknown) {
        QUORRA_LOG("[QuorraTone] RT switch request rejected: deviceID=0");
        return false;
    }
    const auto ids = GetAllDeviceIDs();
    const bool listed = std::find(ids.begin(), ids.end(), device) != ids.end();
    // An unlisted id is not queried further. The empty UID stands for three refusals at once: not
    // listed, no output channels, or no UID.
    const std::string uid = listed && GetOutputChannels(device) != 0 ? GetDeviceUIDByID(device) : std::string();
    if (uid.empty()) {
        QUORRA_LOG("[QuorraTone] RT switch request rejected: invalid output id=%u", device);
        return false;
    }
    const std::string name = GetDeviceName(device);  // may be empty

    const bool ok = writeRequest(device, name, uid);
    QUORRA_LOG("[QuorraTone] RT switch request by ID: id=%u uid=%s name=%s result=%s", device, uid.c_str(), name.c_str(),
           outcome(ok));
    return ok;
}

bool QuorraToneRTSetOutputDeviceUID(const char* uid) {
    if (uid == nullptr || uid[0] == '\0') {
        QUORRA_LOG("[QuorraTone] RT switch request rejected: empty uid");
        return false;
    }
    const std::string_view wanted(uid);
    AudioObjectID target = kAudioObjectUnknown;
    for (AudioObjectID id : GetAllDeviceIDs()) {
        // A match without output channels does not end the search, so a later device with the same
        // UID can still be taken. Channels are queried only after the UID matches.
        if (GetDeviceUID(id) == wanted && GetOutputChannels(id) != 0) {
            target = id;
            break;
        }
    }
    if (target == kAudioObjectUnknown) {
        QUORRA_LOG("[QuorraTone] RT switch request rejected: unresolved uid=%s", uid);
        return false;
    }

    // The empty name clears the one left by an earlier request, so the new id is not paired with
    // another device's name.
    const bool ok = writeRequest(target, {}, wanted);
    QUORRA_LOG("[QuorraTone] RT switch request by UID: uid=%s resolvedID=%u result=%s", uid, target, outcome(ok));
    return ok;
}
