/*
 * Keeps the calling thread in the IO-thread workgroup of an output device. step is called
 * repeatedly with the current device: it fetches that device's workgroup handle, joins it, and
 * after a failure counts calls down before trying again. A change of device first goes through
 * drop, which leaves and releases the old workgroup. System calls go through a WorkgroupOps table,
 * and publish copies the resulting state and counters into the statistics block.
 */
#include "driver/router/ProducerWorkgroup.h"

#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace DriverDirectOutputRouterInternal {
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

// Leaves before releasing, since the leave still needs the handle, and must run on the thread that
// joined, as os_workgroup_leave requires. The counters, lastErr and retryCountdown survive.
void ProducerWorkgroup::drop(const WorkgroupOps& ops) {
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

void ProducerWorkgroup::step(AudioObjectID device, const WorkgroupOps& ops) {
    if (device == deviceId) {
        // With the countdown at 3 after a failure, the next two calls return here and the third
        // tries again.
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
            retryCountdown = kRetryPushes;
            found = nullptr;
        } else {
            lastErr = 0;
        }
        handle = found;
        // Recorded even when no handle was found, so the next call for this device takes the
        // countdown path instead of asking the system every time.
        deviceId = device;
    }

    if (handle != nullptr && !joined) {
        const int result = ops.join(handle, &token);
        // EALREADY means the thread is already a member. That counts as joined, but the join gave
        // no token, so hasJoinToken stays false and drop will not call leave.
        if (result != 0 && result != OS_WORKGROUP_EALREADY) {
            joined = false;
            hasJoinToken = false;
            lastErr = result;
            ++failCount;
            // The handle is kept, so the retry repeats the join without fetching the workgroup
            // again.
            retryCountdown = kRetryPushes;
        } else {
            joined = true;
            hasJoinToken = result == 0;
            ++joinCount;
            lastErr = 0;
            retryCountdown = 0;
        }
    }
}

void ProducerWorkgroup::publish(RTDirectStats& stats) const {
    // 0 is no handle, 1 joined, 2 a handle whose join has not succeeded.
    const std::uint32_t state = handle == nullptr ? 0u : (joined ? 1u : 2u);
    rt::store(stats.producerAudioWorkgroupState, state);
    rt::store(stats.producerAudioWorkgroupLastErr, lastErr);
    rt::store(stats.producerAudioWorkgroupJoinCount, joinCount);
    rt::store(stats.producerAudioWorkgroupLeaveCount, leaveCount);
    rt::store(stats.producerAudioWorkgroupFailCount, failCount);
    rt::store(stats.producerAudioWorkgroupRetryCountdown, retryCountdown);
    rt::store(stats.producerAudioWorkgroupDeviceID, deviceId);
}

}  // namespace DriverDirectOutputRouterInternal
