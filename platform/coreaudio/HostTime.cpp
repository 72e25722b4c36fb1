/*
 * Answers host time calls from the platform clock. Tick reads and conversions go straight to it,
 * while mach_timebase_info first consults a process-wide override that can replace the reported
 * ratio or make the call fail. With an override of 125/3, the conversions still use the clock's
 * own timebase.
 */
#include "platform/coreaudio/HostTime.h"

#include <atomic>

#include "platform/clock/Clock.h"

namespace {

struct Override {
    std::atomic<bool> active{false};
    std::atomic<kern_return_t> result{KERN_SUCCESS};
    std::atomic<std::uint32_t> numer{1};
    std::atomic<std::uint32_t> denom{1};
};

// Built on first use, so a call during another file's static initialisation still finds it
// constructed.
Override& timebaseOverride() {
    static Override o;
    return o;
}

}  // namespace

extern "C" {

std::uint64_t mach_absolute_time(void) { return platform::clock().hostTicks(); }

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (!info) return KERN_INVALID_ARGUMENT;
    auto& o = timebaseOverride();
    // Acquire pairs with the release store in setTimebaseOverride: seeing true makes the fields
    // stored before it visible to the relaxed loads below.
    if (o.active.load(std::memory_order_acquire)) {
        const kern_return_t kr = o.result.load(std::memory_order_relaxed);
        // A failing override leaves *info untouched.
        if (kr != KERN_SUCCESS) return kr;
        info->numer = o.numer.load(std::memory_order_relaxed);
        info->denom = o.denom.load(std::memory_order_relaxed);
        return KERN_SUCCESS;
    }
    const platform::Timebase tb = platform::clock().timebase();
    info->numer = tb.numer;
    info->denom = tb.denom;
    return KERN_SUCCESS;
}

UInt64 AudioGetCurrentHostTime(void) { return platform::clock().hostTicks(); }
UInt64 AudioConvertHostTimeToNanos(UInt64 hostTime) {
    return platform::ticksToNanos(hostTime, platform::clock().timebase());
}
UInt64 AudioConvertNanosToHostTime(UInt64 nanos) { return platform::nanosToTicks(nanos, platform::clock().timebase()); }

}  // extern "C"

namespace coreaudio {

void setTimebaseOverride(kern_return_t result, mach_timebase_info_data_t value) {
    auto& o = timebaseOverride();
    o.result.store(result, std::memory_order_relaxed);
    o.numer.store(value.numer, std::memory_order_relaxed);
    o.denom.store(value.denom, std::memory_order_relaxed);
    // Stored last, so activation never precedes its values.
    o.active.store(true, std::memory_order_release);
}

void clearTimebaseOverride() { timebaseOverride().active.store(false, std::memory_order_release); }

}  // namespace coreaudio
