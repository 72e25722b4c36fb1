#pragma once
// The real-time (time-constraint) thread policy: period, computation and constraint in host
// ticks. The call validates and records the policy for the calling thread and returns a kernel
// result. It changes the thread's actual scheduling (SCHED_FIFO) only when the audio server
// daemon has switched real-time scheduling on; in tests and by default it never does, since a
// spinning real-time thread can stall a shared machine.

#include <cstdint>
#include <optional>

#include "platform/coreaudio/MachTypes.h"

using thread_policy_flavor_t = natural_t;
using thread_policy_t = integer_t*;

constexpr thread_policy_flavor_t THREAD_TIME_CONSTRAINT_POLICY = 2;

struct thread_time_constraint_policy {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
    boolean_t preemptible;
};
using thread_time_constraint_policy_data_t = thread_time_constraint_policy;

constexpr mach_msg_type_number_t THREAD_TIME_CONSTRAINT_POLICY_COUNT =
    sizeof(thread_time_constraint_policy_data_t) / sizeof(integer_t);

extern "C" {
// A port naming the calling thread; release it with mach_port_deallocate.
mach_port_t mach_thread_self(void);
mach_port_t mach_task_self(void);
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name);

// Only the calling thread's own port is accepted (KERN_INVALID_ARGUMENT otherwise), as is a
// policy with 0 < computation <= constraint <= period.
kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count);
}

namespace coreaudio {

// The daemon's real-time flag. Off by default.
void setRealTimeSchedulingEnabled(bool enabled);
bool realTimeSchedulingEnabled();

// The next `times` calls of thread_policy_set return `kr` and change nothing.
void injectThreadPolicyResult(kern_return_t kr, std::uint32_t times);

// The policy last granted to the calling thread, if any.
std::optional<thread_time_constraint_policy_data_t> currentThreadTimeConstraint();

}  // namespace coreaudio
