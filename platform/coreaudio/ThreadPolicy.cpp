/*
 * Checks a time-constraint policy for the calling thread and keeps a copy in thread-local storage,
 * where currentThreadTimeConstraint finds it. A process-wide atomic flag decides whether a grant
 * also moves the thread to SCHED_FIFO. An armed fault comes before the other checks, and a call
 * that fails leaves the thread's earlier recorded grant as it was.
 */
#include "platform/coreaudio/ThreadPolicy.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/coreaudio/InjectedResult.h"

namespace {

std::atomic<bool> realTimeEnabled{false};

coreaudio::InjectedResult& policyFaults() {
    static coreaudio::InjectedResult r;
    return r;
}

thread_local bool granted = false;
thread_local thread_time_constraint_policy_data_t grantedPolicy{};

mach_port_t selfPort() { return static_cast<mach_port_t>(syscall(SYS_gettid)); }

kern_return_t applyRealTimeScheduling() {
    sched_param param{};
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    // The middle of the priority range: with Linux's 1 to 99 this gives 1 + 98 / 2 = 50.
    param.sched_priority = lo + (hi - lo) / 2;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? KERN_SUCCESS : KERN_FAILURE;
}

}  // namespace

extern "C" {

mach_port_t mach_thread_self(void) { return selfPort(); }
mach_port_t mach_task_self(void) { return static_cast<mach_port_t>(getpid()); }
// Ports here are plain thread and process IDs, so there is nothing to give back.
kern_return_t mach_port_deallocate(mach_port_t, mach_port_t) { return KERN_SUCCESS; }

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count) {
    int injected = 0;
    if (policyFaults().take(injected)) return injected;
    if (thread != selfPort() || !policy) return KERN_INVALID_ARGUMENT;
    if (flavor != THREAD_TIME_CONSTRAINT_POLICY) return KERN_NOT_SUPPORTED;
    if (count != THREAD_TIME_CONSTRAINT_POLICY_COUNT) return KERN_INVALID_ARGUMENT;
    const auto* p = reinterpret_cast<const thread_time_constraint_policy_data_t*>(policy);
    // In ticks, computation 5, constraint 8 and period 10 pass; constraint 12 with the same period
    // fails, since the deadline would fall after the next period starts.
    if (p->computation == 0 || p->computation > p->constraint || p->constraint > p->period)
        return KERN_INVALID_ARGUMENT;
    if (realTimeEnabled.load(std::memory_order_acquire)) {
        const kern_return_t kr = applyRealTimeScheduling();
        if (kr != KERN_SUCCESS) return kr;
    }
    // Recorded only after any scheduling change succeeded, so a refused thread reports no new
    // grant.
    grantedPolicy = *p;
    granted = true;
    return KERN_SUCCESS;
}

}  // extern "C"

namespace coreaudio {

void setRealTimeSchedulingEnabled(bool enabled) { realTimeEnabled.store(enabled, std::memory_order_release); }
bool realTimeSchedulingEnabled() { return realTimeEnabled.load(std::memory_order_acquire); }
void injectThreadPolicyResult(kern_return_t kr, std::uint32_t times) { policyFaults().arm(kr, times); }

std::optional<thread_time_constraint_policy_data_t> currentThreadTimeConstraint() {
    if (!granted) return std::nullopt;
    return grantedPolicy;
}

}  // namespace coreaudio
