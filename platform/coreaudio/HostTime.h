#pragma once
// Host time: ticks of the platform clock and the timebase that turns them into nanoseconds
// (ns = ticks * numer / denom). Lock-free; callable from IO threads.

#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/MachTypes.h"

struct mach_timebase_info_data_t {
    std::uint32_t numer;
    std::uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;

extern "C" {
std::uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);

UInt64 AudioGetCurrentHostTime(void);
UInt64 AudioConvertHostTimeToNanos(UInt64 hostTime);
UInt64 AudioConvertNanosToHostTime(UInt64 nanos);
}

namespace coreaudio {

// Makes mach_timebase_info report `result` and `value` instead of the clock's timebase, to reach
// the callers' handling of a failed or degenerate timebase. Set it before the threads that read
// it run. Host ticks themselves are unchanged.
void setTimebaseOverride(kern_return_t result, mach_timebase_info_data_t value);
void clearTimebaseOverride();

}  // namespace coreaudio
