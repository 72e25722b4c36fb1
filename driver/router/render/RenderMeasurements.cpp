// What the render measures about itself while it plays: the read-path timing that feeds the lead
// servo, the arrival of the frames the fixed cursor plays, the host-time latency of those frames,
// the phase-only input hand-off and windows, and the publish divider.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/PushRecordSearch.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {
// A window closes only when it holds 16 values and has lasted a second. At 48000 Hz with 4096
// frames there are about 11.7 callbacks a second, so there the count decides and the window lasts
// about 1.4 seconds.
constexpr std::uint32_t kMinWindowValues = 16;
constexpr std::int64_t kOneSecondNs = 1'000'000'000;
}  // namespace

// Measures, in frames, how long ago the push that begins exactly at the read position arrived. At
// 500 ticks per frame, an arrival 128000 ticks back gives 256 frames.
void RenderPass::sampleInputHandoff(std::uint64_t readPos) {
    // Written as a negation so that NaN is refused along with the 0 that marks an unknown rate or
    // timebase.
    if (!(ticksPerFrame_ > 0)) return;
    PushRecordView best;
    bool found = false;
    PushRecordView rec;
    for (const PushRecord& r : fifo_.pushRecords) {
        if (!readPushRecord(r, rec) || rec.arrivalHostTime == 0) continue;
        if (rec.start > readPos || readPos >= rec.end) continue;
        // When several records contain the read position, the one that ends first wins; on equal
        // ends the first one found stays.
        if (!found || rec.end < best.end) {
            best = rec;
            found = true;
        }
    }
    // Inside a push there is no hand-off to measure, so the previous sample stays. An arrival at
    // or after now_ is refused because the unsigned difference below would wrap.
    if (!found || best.start != readPos || best.arrivalHostTime >= now_) return;
    InputHandoff& h = s_.handoff;
    h.frames.store(static_cast<double>(now_ - best.arrivalHostTime) / ticksPerFrame_, std::memory_order_relaxed);
    h.position.store(readPos, std::memory_order_relaxed);
    h.recordEnd.store(best.end, std::memory_order_relaxed);
    h.arrivalHostTime.store(best.arrivalHostTime, std::memory_order_relaxed);
    h.now.store(now_, std::memory_order_relaxed);
    // Stored last with release, so a reader that acquires true also sees the fields written above.
    h.valid.store(true, std::memory_order_release);
}

void RenderPass::samplePhaseOnlyInputs() {
    if (!(ticksPerFrame_ > 0)) return;
    PhaseOnlyInputWindows& w = s_.phaseOnlyInput;
    const auto& diag = router_.producer.pushDiag;
    const std::uint32_t index = diag.hostTimeIndex.load(std::memory_order_acquire);
    // The index is one past the newest entry of a ring of 16. The mask keeps the unsigned
    // subtraction in range: index 0 reads slot 15 here and slot 14 for the previous push.
    const std::uint64_t latest = diag.hostTimes[(index - 1) & 15u].load(std::memory_order_relaxed);
    const std::uint64_t previous = diag.hostTimes[(index - 2) & 15u].load(std::memory_order_relaxed);
    if (w.startTime == 0) w.startTime = steadyNow_;
    w.fill.push(static_cast<double>(fifo_.fill()), now_);
    // An unset or out-of-order time is entered as 0 instead of letting the unsigned difference
    // wrap.
    w.sinceLatestPush.push(latest != 0 && now_ > latest ? static_cast<double>(now_ - latest) / ticksPerFrame_ : 0.0, now_);
    w.betweenPushes.push(previous != 0 && latest > previous ? static_cast<double>(latest - previous) / ticksPerFrame_ : 0.0,
                         now_);
    // The fill count stands for all three windows, since each call pushes one value into each of
    // them and they restart together.
    if (w.fill.count < kMinWindowValues || steadyNow_ - w.startTime < kOneSecondNs) return;

    // The three computations use the same scratch array one after the other, so the IO thread
    // needs no allocation.
    const WindowResult fill = computeWindowStats(w.fill.values.data(), w.fill.count, true, s_.scratch.data());
    const WindowResult since =
        computeWindowStats(w.sinceLatestPush.values.data(), w.sinceLatestPush.count, true, s_.scratch.data());
    const WindowResult between =
        computeWindowStats(w.betweenPushes.values.data(), w.betweenPushes.count, false, s_.scratch.data());
    w.fillAvg.store(fill.mean, std::memory_order_relaxed);
    w.fillMax.store(fill.max, std::memory_order_relaxed);
    w.sinceAvg.store(since.mean, std::memory_order_relaxed);
    w.sinceP99.store(since.p99, std::memory_order_relaxed);
    w.pushFramesAvg.store(between.mean, std::memory_order_relaxed);
    w.pushFramesP95.store(between.p95, std::memory_order_relaxed);
    w.pushFramesP99.store(between.p99, std::memory_order_relaxed);
    w.pushFramesMax.store(between.max, std::memory_order_relaxed);
    w.valid.store(true, std::memory_order_release);
    w.fill.restart();
    w.sinceLatestPush.restart();
    w.betweenPushes.restart();
    w.startTime = steadyNow_;
}

// Averages the carry length plus the missing frames per callback. runServos has already run in
// this callback, so a window completed here reaches the lead servo in the next one at the
// earliest.
void RenderPass::sampleReadPath() {
    if (!(ticksPerFrame_ > 0)) return;
    ReadPathTiming& rp = s_.readPath;
    if (rp.count == 0) rp.startTime = now_;
    rp.tickTotal += static_cast<std::uint64_t>(
        std::llround(ticksPerFrame_ * static_cast<double>(std::uint64_t{carryLength_} + missingAfterPad_)));
    ++rp.count;
    // One second in host ticks: a timebase of 125/3 gives 24000000. The division is defined
    // because a positive ticksPerFrame_ implies a known timebase.
    const auto second = static_cast<std::uint64_t>(std::llround(1e9 * timebase_.denom / timebase_.numer));
    if (rp.count < kMinWindowValues || now_ - rp.startTime < second) return;
    rp.average.store(static_cast<double>(rp.tickTotal) / rp.count / ticksPerFrame_, std::memory_order_relaxed);
    rp.valid.store(true, std::memory_order_relaxed);
    rp.countAtCompletion.store(rp.count, std::memory_order_relaxed);
    // A count of 0 makes the next call take a new start time; the published average stays valid
    // until the next window replaces it.
    rp.count = 0;
    rp.tickTotal = 0;
}

// e is one past the last frame the cursor copied, so the frame being timed is e - 1.
void RenderPass::sampleArrival(std::uint64_t e) {
    if (!(ticksPerFrame_ > 0)) return;
    ArrivalWindow& a = s_.arrival;
    a.checks.fetch_add(1, std::memory_order_relaxed);

    std::uint64_t host = 0, end = 0, seq = 0;
    for (const ChunkRecord& c : fifo_.chunkRecords) {
        const std::uint64_t ce = c.endPos.load(std::memory_order_acquire);
        const std::uint64_t cs = c.startPos.load(std::memory_order_relaxed);
        // The range excludes the start and includes the end: a chunk from 256 to 512 matches e =
        // 512, while e = 256 belongs to the chunk before it. The smallest matching end wins.
        if (!(cs < e && e <= ce) || (end != 0 && ce >= end)) continue;
        end = ce;
        host = c.hostTime.load(std::memory_order_relaxed);
        seq = c.pushSeq.load(std::memory_order_relaxed);
    }
    // These records are matched by their end alone, and one replaces the chunk found above only if
    // it ends strictly earlier.
    for (const ChunkHostRecord& c : fifo_.chunkHostRecords) {
        const std::uint64_t ce = c.endPos.load(std::memory_order_acquire);
        if (ce < e || ce == 0 || (end != 0 && ce >= end)) continue;
        end = ce;
        host = c.hostTime.load(std::memory_order_relaxed);
    }
    // Without a usable arrival time the call counts as a check but not as a hit.
    if (host == 0 || host > now_) return;
    a.hits.fetch_add(1, std::memory_order_relaxed);

    const double f = static_cast<double>(now_ - host) / ticksPerFrame_;
    a.latestPushSeq.store(seq, std::memory_order_relaxed);
    a.latestPosition.store(e, std::memory_order_relaxed);
    a.latestEnd.store(end, std::memory_order_relaxed);
    if (!a.firstLatched) {
        a.firstLatched = true;
        a.firstFrames = f;
        a.firstPosition = e;
    }
    a.add(f);
}

// The window holds the deviation from an anchor, not the absolute latency: the callback phase is
// taken off and whole callback periods are folded away.
void RenderPass::sampleHostTimeLatency(std::uint64_t position) {
    if (!(ticksPerFrame_ > 0)) return;
    const std::uint64_t host = readerHostTime();
    // Arrival of the frame at `position`: its push record's arrival plus its offset in the push.
    PushRecordView rec;
    double arrival = 0;
    for (const PushRecord& r : fifo_.pushRecords) {
        if (!readPushRecord(r, rec) || rec.arrivalHostTime == 0) continue;
        if (rec.start <= position && position < rec.end) {
            // With 500 ticks per frame, position 1100 in a push starting at 1000 arrived 50000
            // ticks after the push's own time.
            arrival = static_cast<double>(rec.arrivalHostTime) + ticksPerFrame_ * static_cast<double>(position - rec.start);
            break;
        }
    }
    if (host == 0 || arrival == 0) return;
    const double latency = (static_cast<double>(host) - arrival) / ticksPerFrame_;

    std::uint32_t period = router_.outputCallback.activeCallbackFrames.load(std::memory_order_relaxed);
    // The period divides in the remainder below, so it must not be 0.
    period = std::clamp<std::uint32_t>(period == 0 ? 512 : period, 1, 4096);
    const double phase = router_.outputCallback.callbackPhaseValid.load(std::memory_order_acquire)
                             ? router_.outputCallback.callbackPhase.load(std::memory_order_relaxed)
                             : 0.0;
    HostTimeLatency& h = s_.hostLatency;
    const std::uint64_t events = block_ ? rt::load(block_->renderEventCount) : 0;
    // The result lies within half a period either side of 0. With anchor 100 and period 512, a
    // value of 614 differs by 514 and folds to 2, so a jump of one whole callback does not show.
    double folded = std::remainder(latency - phase - h.anchor, period);
    // A new render event or a deviation above 4 frames starts from a new anchor with deviation 0.
    // Without the block the event count stays 0 and only the deviation decides.
    if (!h.anchorValid || events != h.anchorRenderEvent || std::fabs(folded) > 4.0) {
        h.anchorValid = true;
        h.anchor = latency - phase;
        h.anchorRenderEvent = events;
        folded = 0.0;
    }
    h.values.push(folded, now_);
    // Until the first window completes, the latest single value stands in for the average and
    // percentiles.
    if (!h.completedOnce) {
        h.average.store(folded, std::memory_order_relaxed);
        h.p95.store(folded, std::memory_order_relaxed);
        h.p99.store(folded, std::memory_order_relaxed);
    }
    const auto second = static_cast<std::uint64_t>(std::llround(1e9 * timebase_.denom / timebase_.numer));
    if (h.values.count < kMinWindowValues || now_ - h.values.startTime < second) return;
    const WindowResult r =
        computeWindowStats(h.values.values.data(), h.values.count, true, s_.scratch.data(), PercentileRank::Trunc);
    h.average.store(r.mean, std::memory_order_relaxed);
    h.p95.store(r.p95, std::memory_order_relaxed);
    h.p99.store(r.p99, std::memory_order_relaxed);
    h.valid.store(true, std::memory_order_release);
    h.completedOnce = true;
    h.values.restart();
}

// At 48000 Hz, 512 frames give 93.75, rounded up to 94, while 4096 frames give 12, raised to 32.
// Clamping before the cast keeps a huge quotient from overflowing the conversion.
std::uint32_t publishDivider(double rate, std::uint32_t frames) {
    if (!(rate > 1.0) || frames == 0) return 32;
    const double quotient = std::ceil(rate / frames);
    const auto n = static_cast<std::uint32_t>(std::clamp(quotient, 1.0, 4096.0));
    return std::max(32u, n);
}

void RenderPass::publishOnDivider() {
    if (block_ == nullptr) return;
    if (router_.outputCallback.ioProcCallbacks.load(std::memory_order_relaxed) % publishDivider(rate_, frames_) != 0) return;
    publishCountersFromRender();
}

}  // namespace driver::router
