#pragma once
// IO workgroups: a device's IO thread belongs to its workgroup, and other threads that work for
// that device's deadline (a producer, a render thread) join it. A workgroup is reference
// counted (os_retain / os_release); the device's 'oswg' property hands out a retained one.
//
// Results are this layer's constants, not Linux errno values: OS_WORKGROUP_EALREADY (37) means
// the thread is already in a workgroup (no leave is owed for this join); OS_WORKGROUP_EINVAL
// means a null argument or a workgroup that was cancelled (its device went away).

#include <cstdint>

struct os_workgroup_s;
using os_workgroup_t = os_workgroup_s*;

struct os_workgroup_join_token_s {
    std::uint64_t opaque[4];
};
using os_workgroup_join_token_t = os_workgroup_join_token_s*;

constexpr int OS_WORKGROUP_EALREADY = 37;
constexpr int OS_WORKGROUP_EINVAL = 22;

extern "C" {
// 0 on success, and the token then names this membership for the leave.
int os_workgroup_join(os_workgroup_t wg, os_workgroup_join_token_t token_out);
// Leaves a membership made by a successful join of this thread; a token that does not name one
// is ignored (and counted, see coreaudio::workgroupMisuseCount).
void os_workgroup_leave(os_workgroup_t wg, os_workgroup_join_token_t token);
void* os_retain(void* object);   // workgroups only; returns object
void os_release(void* object);   // workgroups only
void os_workgroup_cancel(os_workgroup_t wg);
bool os_workgroup_testcancel(os_workgroup_t wg);
}

namespace coreaudio {

// A new workgroup with one reference (the device model creates one per device).
os_workgroup_t createWorkgroup(const char* name);

// Inspection and faults for tests.
int workgroupMemberCount(os_workgroup_t wg);
long workgroupRetainCount(os_workgroup_t wg);
std::uint64_t workgroupMisuseCount();
// The next `times` joins return `result` without joining.
void injectWorkgroupJoinResult(int result, std::uint32_t times);
os_workgroup_t currentThreadWorkgroup();

}  // namespace coreaudio
