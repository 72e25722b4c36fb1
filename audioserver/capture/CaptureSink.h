#pragma once
// Where a device's played audio goes. write() runs on the device's IO thread once per cycle,
// after the IO procs: it must not lock, allocate or block.

#include "platform/coreaudio/CoreAudioTypes.h"

namespace audioserver {

struct CaptureRecord {
    UInt64 wakeHostTime = 0;      // when the cycle ran (host ticks)
    UInt64 outputHostTime = 0;    // the output time stamp handed to the procs
    Float64 outputSampleTime = 0;
    UInt32 frames = 0;
    UInt32 procsCalled = 0;
};

class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // `mix` holds what the device plays: its output buffers, laid out as its stream configuration.
    virtual void write(const CaptureRecord& record, const AudioBufferList& mix) noexcept = 0;
};

}  // namespace audioserver
