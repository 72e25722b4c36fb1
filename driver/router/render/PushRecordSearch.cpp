/*
 * Copies push records that the producer may be rewriting, then searches the copies. A record's end
 * position serves as its version: it is read before and after the other fields, and a copy counts
 * only if both reads agree. Both searches visit every record and keep the largest result, so
 * record order does not matter.
 */
#include "driver/router/render/PushRecordSearch.h"

#include <cmath>

namespace driver::router {

bool PushRecordView::timed() const {
    return timestampValid && cycleTimingValid && cycleHostTime != 0 && std::isfinite(timestamp) &&
           std::isfinite(cycleSampleTime);
}

bool readPushRecord(const PushRecord& record, PushRecordView& out) {
    const std::uint64_t end = record.endPos.load(std::memory_order_acquire);
    if (end == 0) return false;
    // Acquire on every field keeps the second look at the end position after them.
    constexpr auto acq = std::memory_order_acquire;
    out.start = record.startPos.load(acq);
    out.arrivalHostTime = record.arrivalHostTime.load(acq);
    out.pushSeq = record.pushSeq.load(acq);
    out.timestamp = record.timestamp.load(acq);
    out.timestampValid = record.timestampValid.load(acq);
    out.cycleHostTime = record.cycleHostTime.load(acq);
    out.cycleSampleTime = record.cycleSampleTime.load(acq);
    out.cycleTimingValid = record.cycleTimingValid.load(acq);
    // out may hold a mix of two records here, so it is usable only when true is returned.
    if (record.endPos.load(std::memory_order_relaxed) != end) return false;
    out.end = end;
    return end > out.start && end - out.start <= kFifoFrames;
}

std::optional<std::uint64_t> newestTimedRecordStart(const RouterFifo& fifo, std::uint64_t write, std::uint64_t window) {
    std::optional<std::uint64_t> best;
    PushRecordView rec;
    for (const PushRecord& r : fifo.pushRecords) {
        if (!readPushRecord(r, rec) || !rec.timed()) continue;
        // start is tested first, since write - start would wrap around for a record starting past
        // write.
        if (rec.start >= write || write - rec.start > window) continue;
        if (!best || rec.start > *best) best = rec.start;
    }
    return best;
}

std::optional<std::uint64_t> timelinePosition(const RouterFifo& fifo, std::uint64_t write, std::uint64_t window,
                                              double targetHost, double ticksPerFrame) {
    if (!(ticksPerFrame > 0) || !std::isfinite(targetHost)) return std::nullopt;
    std::optional<std::uint64_t> best;
    PushRecordView rec;
    for (const PushRecord& r : fifo.pushRecords) {
        if (!readPushRecord(r, rec) || !rec.timed()) continue;
        if (rec.start >= write || write - rec.start > window) continue;
        // With 500 ticks per frame, cycle host time 1000000, timestamp 1024 and cycle sample time
        // 1000, the first frame falls at 1012000; a target of 1015300 then gives k = 6.
        const double firstFrameHost =
            static_cast<double>(rec.cycleHostTime) + ticksPerFrame * (rec.timestamp - rec.cycleSampleTime);
        const double k = std::floor((targetHost - firstFrameHost) / ticksPerFrame);
        // The range is checked as a double, because converting a negative or oversized k to an
        // integer is undefined.
        if (!(k >= 0) || k >= static_cast<double>(rec.end - rec.start)) continue;
        const std::uint64_t pos = rec.start + static_cast<std::uint64_t>(k);
        if (pos >= write) continue;
        if (!best || pos > *best) best = pos;
    }
    return best;
}

}  // namespace driver::router
