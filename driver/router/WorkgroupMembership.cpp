/*
 * Keeps a thread in the IO workgroup of an audio device by means of a small state machine. step()
 * compares the wanted device with the held one, gives up the old membership through drop(), looks
 * up the new handle and joins it. A failed lookup or join starts a countdown that later steps run
 * down before trying again. The publish methods copy the outcome and the running counters into the
 * stats block.
 */
#include "driver/router/WorkgroupMembership.h"

#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace driver::router {
namespace {

OSStatus copySystemWorkgroup(AudioObjectID device, os_workgroup_t* out) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyIOThreadOSWorkgroup, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = sizeof(os_workgroup_t);
    return AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, out);
}

void releaseSystemWorkgroup(os_workgroup_t wg) { os_release(wg); }

}  // namespace

const WorkgroupOps& WorkgroupOps::system() {
    static const WorkgroupOps ops{copySystemWorkgroup, os_workgroup_join, os_workgroup_leave, releaseSystemWorkgroup};
    return ops;
}

void WorkgroupMembership::drop(const WorkgroupOps& ops) {
    // A leave must come from the thread that joined and must precede the release, while the handle
    // is still held. The counters, the last error and the retry countdown survive a drop.
    if (joined && handle != nullptr && hasJoinToken) {
        ops.leave(handle, &token);
        ++leaveCount;
    }
    joined = false;
    hasJoinToken = false;
    if (handle != nullptr) ops.release(handle);
    handle = nullptr;
    deviceId = 0;
}

void WorkgroupMembership::abandon(const WorkgroupOps& ops) {
    if (handle != nullptr) ops.release(handle);
    handle = nullptr;
    joined = false;
    hasJoinToken = false;
    deviceId = 0;
}

void WorkgroupMembership::step(AudioObjectID device, const WorkgroupOps& ops) {
    if (device == deviceId) {
        // A failure sets the countdown to 256, so the next 255 steps return here and the 256th
        // brings it to 0 and tries again.
        if (!joined && retryCountdown > 0) --retryCountdown;
        if (joined || retryCountdown > 0) return;
        joined = false;
        hasJoinToken = false;
    } else {
        drop(ops);
    }

    if (handle == nullptr && device != 0) {
        os_workgroup_t found = nullptr;
        const OSStatus status = ops.copyDeviceWorkgroup(device, &found);
        if (status != 0 || found == nullptr) {
            lastErr = status;
            ++failCount;
            retryCountdown = kRetryCalls;
            found = nullptr;
        } else {
            lastErr = 0;
        }
        handle = found;
        // Recorded even when the lookup failed; otherwise the next step would see a new device and
        // bypass the countdown.
        deviceId = device;
    }

    // After a failed join the handle is kept, so a retry repeats the join without a new lookup.
    if (handle != nullptr && !joined) {
        const int result = ops.join(handle, &token);
        if (result != 0 && result != OS_WORKGROUP_EALREADY) {
            joined = false;
            hasJoinToken = false;
            lastErr = result;
            ++failCount;
            retryCountdown = kRetryCalls;
        } else {
            joined = true;
            // With OS_WORKGROUP_EALREADY the thread was a member beforehand and this call filled
            // no token, so drop() must not leave with it.
            hasJoinToken = result == 0;
            ++joinCount;
            lastErr = 0;
            retryCountdown = 0;
        }
    }
}

std::uint32_t WorkgroupMembership::state() const { return handle == nullptr ? 0u : (joined ? 1u : 2u); }

void WorkgroupMembership::publishProducer(RTDirectStats& stats) const {
    rt::store(stats.producerAudioWorkgroupState, state());
    rt::store(stats.producerAudioWorkgroupLastErr, lastErr);
    rt::store(stats.producerAudioWorkgroupJoinCount, joinCount);
    rt::store(stats.producerAudioWorkgroupLeaveCount, leaveCount);
    rt::store(stats.producerAudioWorkgroupFailCount, failCount);
    rt::store(stats.producerAudioWorkgroupRetryCountdown, retryCountdown);
    rt::store(stats.producerAudioWorkgroupDeviceID, deviceId);
}

void WorkgroupMembership::publishIOProc(RTDirectStats& stats) const {
    rt::store(stats.ioProcAudioWorkgroupState, state());
    rt::store(stats.ioProcAudioWorkgroupLastErr, lastErr);
    rt::store(stats.ioProcAudioWorkgroupJoinCount, joinCount);
    rt::store(stats.ioProcAudioWorkgroupLeaveCount, leaveCount);
    rt::store(stats.ioProcAudioWorkgroupFailCount, failCount);
    rt::store(stats.ioProcAudioWorkgroupRetryCountdown, retryCountdown);
    rt::store(stats.ioProcAudioWorkgroupDeviceID, deviceId);
}

}  // namespace driver::router
