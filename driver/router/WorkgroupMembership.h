#pragma once
// A real-time thread's membership of the real output's IO workgroup (the producer's and the
// output callback's): looked up from the device, joined once, left and released when the device
// changes, retried 256 calls after a failure. One instance per thread, stepped once per call.

#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/Workgroup.h"

struct RTDirectStats;

namespace driver::router {

// The calls the state machine makes; tests substitute their own.
struct WorkgroupOps {
    OSStatus (*copyDeviceWorkgroup)(AudioObjectID device, os_workgroup_t* out);  // +1 reference
    int (*join)(os_workgroup_t wg, os_workgroup_join_token_t token);
    void (*leave)(os_workgroup_t wg, os_workgroup_join_token_t token);
    void (*release)(os_workgroup_t wg);

    static const WorkgroupOps& system();
};

struct WorkgroupMembership {
    static constexpr std::uint32_t kRetryCalls = 256;

    os_workgroup_t handle = nullptr;
    os_workgroup_join_token_s token{};
    bool joined = false;
    bool hasJoinToken = false;  // joined with 0: a leave is owed
    std::uint32_t deviceId = 0;
    std::int32_t lastErr = 0;
    std::uint32_t joinCount = 0;
    std::uint32_t leaveCount = 0;
    std::uint32_t failCount = 0;
    std::uint32_t retryCountdown = 0;

    // One push's worth of the state machine for the current output `device` (0: none).
    void step(AudioObjectID device, const WorkgroupOps& ops);
    // Leaves and releases whatever is held (the thread is going away or the router stops).
    void drop(const WorkgroupOps& ops);
    // Releases the handle without leaving: the thread that joined no longer calls (another thread
    // took its role, or the router is going away with its IO stopped), and only it could leave.
    void abandon(const WorkgroupOps& ops);
    std::uint32_t state() const;  // 0 no handle, 1 joined, 2 handle but not joined
    void publishProducer(RTDirectStats& stats) const;
    void publishIOProc(RTDirectStats& stats) const;
};

}  // namespace driver::router
