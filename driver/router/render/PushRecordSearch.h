#pragma once
// Searches over the producer's push records: the newest record a start can align to, and the
// FIFO position that a host time falls on along the virtual device's timeline.

#include <cstdint>
#include <optional>

#include "driver/router/fifo/RouterFifo.h"

namespace driver::router {

struct PushRecordView {
    std::uint64_t start = 0, end = 0;
    std::uint64_t arrivalHostTime = 0;
    std::uint64_t pushSeq = 0;
    std::uint64_t cycleHostTime = 0;
    double timestamp = 0, cycleSampleTime = 0;
    bool timestampValid = false, cycleTimingValid = false;

    // Both timing flags, a cycle host time and finite stamps: the record places its frames on
    // the timeline.
    bool timed() const;
};

// A complete record (end above start), read so that a concurrent rewrite is not mistaken for one.
bool readPushRecord(const PushRecord& record, PushRecordView& out);

// The largest start of a timed record with start < write and write - start <= window.
std::optional<std::uint64_t> newestTimedRecordStart(const RouterFifo& fifo, std::uint64_t write, std::uint64_t window);

// The largest position start + k of a timed record within `window` of the write position, with
// k = (targetHost - (cycle host + t (timestamp - cycle sample time))) / t, 0 <= k < length and
// start + k < write.
std::optional<std::uint64_t> timelinePosition(const RouterFifo& fifo, std::uint64_t write, std::uint64_t window,
                                              double targetHost, double ticksPerFrame);

}  // namespace driver::router
