// The render's share of publishing: its counters, stock statistics, load pairs and windows into
// the block. Runs on the IO thread (the publish divider) and on the control thread (the router's
// publisher); everything it reads is atomic.

#include <algorithm>
#include <utility>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {
// Relaxed is enough because each figure stands alone. Figures loaded one after another can come
// from different moments, so a group of them is not an exact snapshot.
std::uint64_t get(const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); }
std::uint32_t get(const std::atomic<std::uint32_t>& v) { return v.load(std::memory_order_relaxed); }
}  // namespace

// The render's own way in. The router's counters go out even without a block; the render's figures
// need a block and a started output IO. A served reset calls this last, so the cleared figures
// reach the block in the same callback.
void RenderPass::publishCountersFromRender() {
    router_.publishCounters();
    if (block_ && outputIOStarted_.load(std::memory_order_acquire)) publishRenderCounters(router_, *block_);
}

// Works only from its two arguments and not from a pass's members, which lets a caller outside the
// render use it. It copies and clears nothing in the render state, so publishing twice in a row is
// harmless.
void RenderPass::publishRenderCounters(DriverDirectOutputRouter& router, RTDirectStats& b) {
    const RenderState& s = router.renderState;
    const UnderflowCounters& u = s.underflow;

    rt::store(b.fifoPadFramesTotal, get(s.fifoRequests.padFramesTotal));
    rt::store(b.underflowEventCount, get(u.events));
    rt::store(b.underflowDeficitFramesTotal, get(u.deficitFramesTotal));
    rt::store(b.underflowEventsDeficitLE4, get(u.deficitLE4));
    rt::store(b.underflowEventsDeficit5To16, get(u.deficit5To16));
    rt::store(b.underflowEventsDeficitGE17, get(u.deficitGE17));
    rt::store(b.underflowAudibleRiskEvents, get(u.audibleRisk));
    rt::store(b.underflowAudibleClickEvents, get(u.audibleClick));
    rt::store(b.underflowLastDeficitFrames, get(u.lastDeficit));
    // Kept in nanoseconds and published in milliseconds: 2,500,000 ns becomes 2.5.
    rt::store(b.underflowLastIntervalMs, static_cast<double>(u.lastIntervalNs.load(std::memory_order_relaxed)) / 1e6);
    rt::store(b.underflowBurstCurrent, get(u.burstCurrent));
    rt::store(b.underflowBurstMax, get(u.burstMax));
    // A constant zero, with no counter behind it.
    rt::store(b.underflowHardMissNoLastGoodFrame, std::uint64_t{0});
    rt::store(b.underflowHardMissNoStockCredit, get(u.hardMissNoStockCredit));
    rt::store(b.underflowLastEventSource, get(u.lastEventSource));
    rt::store(b.underflowLastDeficitSource, get(u.lastDeficitSource));
    rt::store(b.underflowLastRenderFrames, get(u.lastRenderFrames));
    rt::store(b.underflowLastPayloadFrames, get(u.lastPayloadFrames));
    rt::store(b.underflowLastPayloadTakenFrames, get(u.lastPayloadTakenFrames));
    rt::store(b.underflowLastWindowReserveFrames, get(u.lastWindowReserveFrames));
    rt::store(b.underflowLastCarryTakenFrames, get(u.lastCarryTakenFrames));
    rt::store(b.underflowLastFixedCopiedFrames, get(u.lastFixedCopiedFrames));
    rt::store(b.underflowLastFixedMissingFrames, get(u.lastFixedMissingFrames));
    // From here on each cause has a pair, how often it happened and how many frames it cost. The
    // two halves are loaded separately, so an event can show up one publish before its frames.
    rt::store(b.underflowFixedCursorEvents, get(u.fixedCursor.events));
    rt::store(b.underflowFixedCursorFrames, get(u.fixedCursor.frames));
    rt::store(b.underflowPadDeficitEvents, get(u.padDeficit.events));
    rt::store(b.underflowPadDeficitFrames, get(u.padDeficit.frames));
    rt::store(b.underflowPayloadHardMissEvents, get(u.payloadHardMiss.events));
    rt::store(b.underflowPayloadHardMissFrames, get(u.payloadHardMiss.frames));
    rt::store(b.underflowCarryMissEvents, get(u.carryMiss.events));
    rt::store(b.underflowCarryMissFrames, get(u.carryMiss.frames));

    rt::store(b.concealSamplesTotal, get(s.conceal.samplesTotal));
    rt::store(b.concealEventsRecovered, get(s.conceal.eventsRecovered));
    rt::store(b.concealEventsExhausted, get(s.conceal.eventsExhausted));
    rt::store(b.sampleArrivalChecks, get(s.arrival.checks));
    rt::store(b.sampleArrivalHits, get(s.arrival.hits));

    // Stock statistics: 0 without samples (the minimum also while unset).
    const std::uint64_t count = get(s.capStock.count);
    // The minimum needs its own check besides the count: CapStockStats::clear() resets it to
    // 0xFFFFFFFF before it zeroes the count, so a publisher on another thread can meet a non-zero
    // count with no minimum.
    const std::uint32_t min = get(s.capStock.min);
    rt::store(b.capStockMinFrames, count == 0 || min == 0xFFFFFFFFu ? 0u : min);
    rt::store(b.capStockMaxFrames, count == 0 ? 0u : get(s.capStock.max));
    // The zero count is caught before the division. With a sum of 3000 over 4 samples the average
    // is 750.0.
    rt::store(b.capStockAvgFrames, count == 0 ? 0.0 : static_cast<double>(get(s.capStock.sum)) / count);
    rt::store(b.capStockSampleCount, count);

    // Each row ties a load pair to the two block fields it fills, through pointers to members. The
    // pairs are held by address because they contain atomics, which cannot be copied.
    const std::pair<const LoadPair*, std::pair<float RTDirectStats::*, float RTDirectStats::*>> loads[] = {
        {&s.ioLoad, {&RTDirectStats::ioLoadPeak, &RTDirectStats::ioLoadAvg}},
        {&s.callbackLoad, {&RTDirectStats::callbackLoadPeak, &RTDirectStats::callbackLoadAvg}},
        {&s.dspLoad, {&RTDirectStats::dspLoadPeak, &RTDirectStats::dspLoadAvg}},
    };
    for (const auto& [pair, fields] : loads) {
        rt::store(b.*fields.first, pair->peak.load(std::memory_order_relaxed));
        rt::store(b.*fields.second, pair->avg.load(std::memory_order_relaxed));
    }

    // Windows: values only while valid.
    const double rate = router.outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    // Samples to milliseconds at the device's current rate: 480 samples at 48000 Hz give 10 ms. A
    // rate of 1 or less counts as unknown and gives 0, which also keeps a zero rate out of the
    // division.
    const auto ms = [rate](double samples) { return rate > 1.0 ? samples * 1000.0 / rate : 0.0; };
    // Loaded once and used for all four fields below, so the flag, the average, the milliseconds
    // and the count agree on whether the window is valid even if it changes meanwhile.
    const bool rpValid = s.readPath.valid.load(std::memory_order_relaxed);
    const double rpAverage = rpValid ? s.readPath.average.load(std::memory_order_relaxed) : 0.0;
    rt::store(b.rpTimingValid, rpValid ? 1u : 0u);
    rt::store(b.rpTimingAvgSamples, rpAverage);
    rt::store(b.rpTimingAvgMs, ms(rpAverage));
    rt::store(b.rpTimingCount, rpValid ? get(s.readPath.countAtCompletion) : 0u);
    // Has no valid flag of its own; clearServos() puts it back to 0.
    rt::store(b.leadServoFrames, s.leadFramesPublished.load(std::memory_order_relaxed));

    const PhaseOnlyInputWindows& w = s.phaseOnlyInput;
    // The acquire load keeps the four reads below from moving ahead of the flag. This window has
    // no flag in this group of fields, so zeros are all a reader sees while it is invalid.
    const bool pushValid = w.valid.load(std::memory_order_acquire);
    rt::store(b.pushFramesAvg, pushValid ? w.pushFramesAvg.load(std::memory_order_relaxed) : 0.0);
    rt::store(b.pushFramesP95, pushValid ? w.pushFramesP95.load(std::memory_order_relaxed) : 0.0);
    rt::store(b.pushFramesP99, pushValid ? w.pushFramesP99.load(std::memory_order_relaxed) : 0.0);
    rt::store(b.pushFramesMax, pushValid ? w.pushFramesMax.load(std::memory_order_relaxed) : 0.0);

    // The output callback's host-time latency: valid once a window completed, the latest value
    // until then.
    const OutputHostLatencyWindow& hl = router.outputCallback.outputDiag.hostLatency;
    // Unlike the windows above, the two figures below are published whatever the flag says. A
    // reader of the block has to look at the flag to tell an interim value from a completed
    // window.
    rt::store(b.hostTimeLatencyValid, hl.completedOnce.load(std::memory_order_acquire) ? 1u : 0u);
    rt::store(b.hostTimeLatencyAvgSamples, hl.average.load(std::memory_order_relaxed));
    rt::store(b.hostTimeLatencyP95Samples, hl.p95.load(std::memory_order_relaxed));
}

}  // namespace driver::router
