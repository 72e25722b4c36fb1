/*
 * Books each underflow under its source and, when the caller says it counts, in the overall
 * totals, size buckets and burst tracking. recordUnderflow first stores the context, then the
 * source totals, and goes on to the overall figures only for a counted event. Each atomic is
 * updated on its own with relaxed order, so a reader on another thread can see a partly updated
 * set.
 */
#include "driver/router/render/UnderflowAccounting.h"

namespace driver::router {

namespace {
void add(std::atomic<std::uint64_t>& counter, std::uint64_t n) { counter.fetch_add(n, std::memory_order_relaxed); }
}  // namespace

// The pointer lists are split by type because one braced list needs a single element type.
void UnderflowCounters::clear() {
    for (auto* c : {&events, &deficitFramesTotal, &deficitLE4, &deficit5To16, &deficitGE17, &audibleRisk,
                    &audibleClick, &lastDeficit, &burstCurrent, &burstMax, &hardMissNoStockCredit})
        c->store(0, std::memory_order_relaxed);
    lastIntervalNs.store(0, std::memory_order_relaxed);
    for (auto* c : {&lastEventSource, &lastDeficitSource, &lastRenderFrames, &lastPayloadFrames,
                    &lastPayloadTakenFrames, &lastWindowReserveFrames, &lastCarryTakenFrames, &lastFixedCopiedFrames,
                    &lastFixedMissingFrames})
        c->store(0, std::memory_order_relaxed);
    for (auto* s : {&fixedCursor, &padDeficit, &payloadHardMiss, &carryMiss}) {
        s->events.store(0, std::memory_order_relaxed);
        s->frames.store(0, std::memory_order_relaxed);
    }
    // With no previous time, the next event gets interval 0 and starts a burst of 1.
    lastUnderflowTime = 0;
}

void UnderflowCounters::storeContext(std::uint32_t deficitSource, const UnderflowContext& c) {
    lastDeficitSource.store(deficitSource, std::memory_order_relaxed);
    lastRenderFrames.store(c.renderFrames, std::memory_order_relaxed);
    lastPayloadFrames.store(c.payloadFrames, std::memory_order_relaxed);
    lastPayloadTakenFrames.store(c.payloadTaken, std::memory_order_relaxed);
    lastWindowReserveFrames.store(c.windowReserve, std::memory_order_relaxed);
    lastCarryTakenFrames.store(c.carryTaken, std::memory_order_relaxed);
    lastFixedCopiedFrames.store(c.fixedCopied, std::memory_order_relaxed);
    lastFixedMissingFrames.store(c.fixedMissing, std::memory_order_relaxed);
}

bool recordUnderflow(UnderflowCounters& u, std::uint32_t source, std::uint64_t deficit, bool countEvent,
                     const UnderflowContext& context, std::int64_t steadyNow) {
    // Runs for uncounted misses too, so lastDeficitSource can name a later miss than
    // lastEventSource, which changes only for counted events.
    u.storeContext(source, context);

    // Sources 1 and 3 count an event only when it counts; 2 and 4 always.
    SourceTotals* totals = nullptr;
    bool sourceEvent = countEvent;
    switch (source) {
        case kUnderflowFixedCursorMiss: totals = &u.fixedCursor; break;
        case kUnderflowPayloadHardMiss: totals = &u.payloadHardMiss; break;
        case kUnderflowStartupPadDeficit: totals = &u.padDeficit; sourceEvent = true; break;
        case kUnderflowCarryReserveMiss: totals = &u.carryMiss; sourceEvent = true; break;
        default: break;
    }
    // Frames are added even when no event counts, so the frames of the sources can add up to more
    // than deficitFramesTotal. A source outside the four has no totals but can still count
    // overall.
    if (totals != nullptr) {
        add(totals->frames, deficit);
        if (sourceEvent) add(totals->events, 1);
    }
    if (!countEvent) return false;

    add(u.events, 1);
    u.lastEventSource.store(source, std::memory_order_relaxed);
    add(u.deficitFramesTotal, deficit);
    // The bounds are inclusive: 4 lands in the first bucket, 16 in the second, 17 in the third.
    // Every deficit in the last two also raises audibleRisk.
    add(deficit <= 4 ? u.deficitLE4 : deficit <= 16 ? u.deficit5To16 : u.deficitGE17, 1);
    if (deficit > 4) add(u.audibleRisk, 1);
    u.lastDeficit.store(deficit, std::memory_order_relaxed);

    const std::int64_t interval = u.lastUnderflowTime == 0 ? 0 : steadyNow - u.lastUnderflowTime;
    u.lastUnderflowTime = steadyNow;
    u.lastIntervalNs.store(interval, std::memory_order_relaxed);
    // Events 60 ms apart count 1, 2, 3; a gap of 150 ms goes back to 1, as does an interval of 0
    // or less. Exactly 100 ms still extends the burst.
    const std::uint64_t burst =
        interval > 0 && interval <= kBurstIntervalNs ? u.burstCurrent.load(std::memory_order_relaxed) + 1 : 1;
    u.burstCurrent.store(burst, std::memory_order_relaxed);
    std::uint64_t max = u.burstMax.load(std::memory_order_relaxed);
    // A failed exchange reloads max, so the loop ends once the burst is stored or a value at least
    // as large is there.
    while (burst > max && !u.burstMax.compare_exchange_weak(max, burst, std::memory_order_relaxed)) {
    }
    return true;
}

}  // namespace driver::router
