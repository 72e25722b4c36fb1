/*
 * Returns the render's state to its starting values and runs the convergence test on frame
 * arrivals. There are two separate clears: clearStatistics() for the accumulated totals and
 * clearRun() for the trackers and windows of the current run, which hands part of the work to the
 * windows' own clear methods. A reset calls both, totals first, because clearRun() takes its
 * hard-miss baselines from the underflow counter. Neither touches the cursor diagnostics, which
 * the reset clears itself.
 */
#include "driver/router/render/RenderState.h"

#include <algorithm>
#include <cmath>

namespace driver::router {

// Leaves `checks` and `hits` alone: they are totals and belong to clearStatistics().
void ArrivalWindow::clear() {
    ring.fill(0.0);
    index = 0;
    count = 0;
    firstLatched = false;
    firstFrames = 0;
    firstPosition = 0;
    streak = 0;
    checkedOnce = false;
    lastCheckAverage = 0;
    converged.store(false, std::memory_order_relaxed);
    convergedAverage.store(0.0, std::memory_order_relaxed);
    for (auto* v : {&latest, &average, &maximum}) v->store(0.0, std::memory_order_relaxed);
    for (auto* v : {&latestPushSeq, &latestPosition, &latestEnd}) v->store(0, std::memory_order_relaxed);
}

void ArrivalWindow::add(double f) {
    constexpr double kSpread = 8.0;
    constexpr std::uint32_t kStreak = 8;
    latest.store(f, std::memory_order_relaxed);
    ring[index] = f;
    index = (index + 1) % static_cast<std::uint32_t>(ring.size());
    // Stops at 16 while the index keeps wrapping, so the filled slots are the first `count` ones.
    // It is at least 1 here, which makes ring[0] a valid seed and the division below sound.
    count = std::min<std::uint32_t>(count + 1, static_cast<std::uint32_t>(ring.size()));
    double sum = 0, lo = ring[0], hi = ring[0];
    for (std::uint32_t i = 0; i < count; ++i) {
        sum += ring[i];
        lo = std::min(lo, ring[i]);
        hi = std::max(hi, ring[i]);
    }
    const double avg = sum / count;
    average.store(avg, std::memory_order_relaxed);
    maximum.store(hi, std::memory_order_relaxed);

    // Once converged, the running average and maximum still move, but the converged average stays
    // frozen until clear().
    if (count < ring.size() || converged.load(std::memory_order_relaxed)) return;
    const bool narrow = hi - lo <= kSpread;
    // The first check has no earlier average to compare with and passes. It comes with the 16th
    // value, so convergence is reached with the 23rd at the earliest.
    const bool steady = !checkedOnce || std::fabs(avg - lastCheckAverage) <= kSpread;
    checkedOnce = true;
    lastCheckAverage = avg;
    // A narrow ring whose average moved starts a new streak at 1; a wide one drops to 0. Among
    // values of 100 to 106, a single 110 makes the spread 10 and holds the streak at 0 until it is
    // overwritten 16 values later.
    streak = narrow && steady ? std::min(streak + 1, kStreak) : (narrow ? 1 : 0);
    if (streak >= kStreak) {
        converged.store(true, std::memory_order_relaxed);
        convergedAverage.store(avg, std::memory_order_relaxed);
    }
}

void PhaseOnlyInputWindows::clear() {
    fill.restart();
    sinceLatestPush.restart();
    betweenPushes.restart();
    startTime = 0;
    for (auto* v : {&fillAvg, &fillMax, &sinceAvg, &sinceP99, &pushFramesAvg, &pushFramesP95, &pushFramesP99,
                    &pushFramesMax})
        v->store(0.0, std::memory_order_relaxed);
    valid.store(false, std::memory_order_relaxed);
}

// This is the fixed cursor's latency, not the output callback's window that is published as the
// host-time latency.
void HostTimeLatency::clear() {
    values.restart();
    anchorValid = false;
    anchor = 0;
    anchorRenderEvent = 0;
    completedOnce = false;
    for (auto* v : {&average, &p95, &p99}) v->store(0.0, std::memory_order_relaxed);
    valid.store(false, std::memory_order_relaxed);
}

void FixedCursorDiagnostics::clear() {
    latency.store(0, std::memory_order_relaxed);
    for (auto* v : {&hostLatencyAverage, &hostLatencyP95, &targetHostTime}) v->store(0.0, std::memory_order_relaxed);
    for (auto* v : {&hostLatencyValid, &timelineFound, &positionFound}) v->store(false, std::memory_order_relaxed);
    for (auto* v : {&timelinePosition, &position, &jumpCount, &largestJump, &backwardJumps})
        v->store(0, std::memory_order_relaxed);
    // Set apart from the list above because it is signed, and one list can hold only one pointer
    // type.
    lastJump.store(0, std::memory_order_relaxed);
}

void RenderState::clearStatistics() {
    underflow.clear();
    // Follows the counter back to 0; an old baseline would lie above the fresh count.
    leadPrevHardMiss = bufferPrevHardMiss = 0;
    capStock.clear();
    for (auto* v : {&conceal.samplesTotal, &conceal.eventsRecovered, &conceal.eventsExhausted, &stockReads,
                    &stockReadFrames, &arrival.checks, &arrival.hits})
        v->store(0, std::memory_order_relaxed);
    consecutiveResyncs.store(0, std::memory_order_relaxed);
    for (LoadPair* pair : {&ioLoad, &callbackLoad, &dspLoad}) pair->clear();
}

void RenderState::clearRun() {
    // Also zeroes the pad credit, so a caller that grants a new one must do so after clearRun().
    clearCarryState();
    clearLastGood();
    clearConceal();
    clearServos();
    // The totals survive a run, so the baselines move up to them: at 12 misses both become 12, and
    // only the 13th counts as new.
    leadPrevHardMiss = bufferPrevHardMiss = underflow.hardMissNoStockCredit.load(std::memory_order_relaxed);
    cursor = CursorState{};
    startWatch = StartWatch{};
    noPushCallbacks = 0;
    waitStartHostTime = 0;
    declickRemaining = 0;
    fadeInPending = false;
    reserveBoostDeadline = 0;
    lastPayloadLevel = 0.0f;
    readPath.clear();
    arrival.clear();
    phaseOnlyInput.clear();
    hostLatency.clear();
}

}  // namespace driver::router
