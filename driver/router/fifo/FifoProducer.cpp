// The producer side of the router: one push of the virtual device's mix, on the server's IO
// thread. Never locks, allocates, logs or blocks. Invariants of the FIFO are in RouterFifo.h.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/WorkgroupMembership.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

namespace {

// std::fmod keeps the sign of x, so a negative remainder is moved up by one period: -100 with
// period 512 gives 412.
double positiveModulo(double x, double period) {
    const double m = std::fmod(x, period);
    return m < 0 ? m + period : m;
}

// Keeps NaN and infinite samples out of the FIFO by turning them into silence.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// True when some sample of the push is audible. Every sample is looked at: a scan at a stride
// misses tones whose period divides the stride (6 kHz at 48 kHz has a zero on every fourth
// sample), and a push taken for silence bypasses the signal chain. Audio is found at its first
// samples, so only a silent push costs the whole scan.
bool containsAudio(const float* data, std::uint32_t frames, std::uint32_t channels) {
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    // The threshold of 1e-5 is -100 dB of full scale. A NaN fails the comparison and so counts as
    // silent, which agrees with finiteOrZero storing it as zero.
    for (std::size_t i = 0; i < samples; ++i)
        if (std::fabs(data[i]) >= 1e-5f) return true;
    return false;
}

}  // namespace

// One push runs through pending FIFO requests, diagnostics, activity and silence marks, making
// room, the push record and finally the samples. The write position and the records are stored
// without compare-and-swap, so only one thread may push at a time. The read position is shared
// with the consumer and is therefore moved through advanceTo.
void DriverDirectOutputRouter::pushInterleaved(const float* data, std::uint32_t frames, std::uint32_t channels,
                                               double zeroTimestamp, double timestamp, std::uint64_t cycleHostTime,
                                               double cycleSampleTime, bool timingMatch) {
    // 1. Nothing to do.
    if (data == nullptr || frames == 0 || channels == 0 || !isRunning()) return;
    RTDirectStats* block = statsBlock_;
    // The render's reset and start-up pad: positions only this thread writes. A reset also starts
    // the silence count over.
    if (applyFifoRequests(renderState.fifoRequests, fifo_)) producer.silenceSinceTime.store(0, std::memory_order_relaxed);

    // 2. Workgroup of the real output's IO thread.
    WorkgroupMembership& producerWorkgroup = rtThreads_.producer.forCallingThread();
    producerWorkgroup.step(outputDevice.currentOutputDevice.load(std::memory_order_acquire), WorkgroupOps::system());
    if (block) producerWorkgroup.publishProducer(*block);

    // 3. Timing.
    const std::uint64_t now = platform::clock().hostTicks();
    const double rate = outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    // Host ticks per frame: at 48 kHz with a 125/3 timebase, 20833.3 ns x 3 / 125 is 500 ticks.
    // Zero means the length is unknown and turns off the interval measurement and the arrival
    // shift below.
    const double ticksPerFrame = (rate > 1.0 && timebaseNumer_ != 0 && timebaseDenom_ != 0)
                                     ? (1e9 / rate) * timebaseDenom_ / timebaseNumer_
                                     : 0.0;
    // The counter is advanced only once a record is complete, so a push that finds no room leaves
    // its number to the next one.
    const std::uint64_t recordIndex = fifo_.pushRecordCounter.load(std::memory_order_relaxed);
    const std::uint64_t pushSeq = recordIndex + 1;

    // 4. Push phase against the output buffer (diagnostics).
    if (std::isfinite(timestamp)) {
        const std::uint32_t bufferFrames = outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
        // A buffer size of 0 or 1 falls back to a period of 1, because std::fmod with a zero
        // period would give NaN.
        const double period = bufferFrames < 2 ? 1.0 : bufferFrames;
        const double phase = positiveModulo(timestamp, period);
        producer.pushDiag.phase.store(phase, std::memory_order_relaxed);
        producer.pushDiag.phasePeriod.store(period, std::memory_order_relaxed);
        producer.pushDiag.phaseValid.store(true, std::memory_order_relaxed);
        if (outputCallback.callbackPhaseValid.load(std::memory_order_acquire)) {
            const double cbPhase = outputCallback.callbackPhase.load(std::memory_order_relaxed);
            // With a 512-frame buffer, timestamp 1300 has phase 276. A callback phase of 200 then
            // gives a difference of 436, which is more than half a period and so is stored as -76
            // in the signed form.
            const double diff = positiveModulo(cbPhase - phase, period);
            producer.pushDiag.phaseDiff.store(diff, std::memory_order_relaxed);
            producer.pushDiag.phaseDiffSigned.store(diff > period / 2 ? diff - period : diff, std::memory_order_relaxed);
            producer.pushDiag.phaseDiffValid.store(true, std::memory_order_relaxed);
            // The exchange returns false just once, so the first pair of phases is kept and later
            // pushes do not overwrite it.
            if (!producer.pushDiag.firstPhaseLatched.exchange(true, std::memory_order_relaxed)) {
                producer.pushDiag.firstCallbackPhase.store(cbPhase, std::memory_order_relaxed);
                producer.pushDiag.firstPushPhase.store(phase, std::memory_order_relaxed);
                producer.pushDiag.firstPhaseDiff.store(diff, std::memory_order_relaxed);
            }
        }
    }

    // 5. Push interval against the frames pushed (diagnostics).
    if (ticksPerFrame > 0 && producer.pushDiag.previousHostTime != 0) {
        // Host time since the last push, expressed in frames so that it can be compared with the
        // advance. At 500 ticks per frame, 260000 ticks are 520 frames; against an advance of 512
        // the error is 8.
        const double elapsed = now > producer.pushDiag.previousHostTime
                                   ? static_cast<double>(now - producer.pushDiag.previousHostTime) / ticksPerFrame
                                   : 0.0;
        double advance = frames;
        if (std::isfinite(timestamp) && producer.pushDiag.previousTimestampValid) {
            const double step = timestamp - producer.pushDiag.previousTimestamp;
            // The timestamp step is preferred to the frame count, but a jump backwards, a
            // standstill or a step of 8192 frames or more is taken as a discontinuity and the
            // frame count stays.
            if (std::isfinite(step) && step > 0 && step < 8192) advance = step;
        }
        if (std::isfinite(elapsed) && advance > 0) {
            producer.pushDiag.intervalElapsed.store(elapsed, std::memory_order_relaxed);
            producer.pushDiag.intervalAdvance.store(advance, std::memory_order_relaxed);
            producer.pushDiag.intervalError.store(elapsed - advance, std::memory_order_relaxed);
            producer.pushDiag.intervalValid.store(true, std::memory_order_relaxed);
            if (!producer.pushDiag.firstIntervalLatched.exchange(true, std::memory_order_relaxed)) {
                producer.pushDiag.firstIntervalElapsed.store(elapsed, std::memory_order_relaxed);
                producer.pushDiag.firstIntervalAdvance.store(advance, std::memory_order_relaxed);
            }
        }
    }
    if (ticksPerFrame > 0) {
        producer.pushDiag.previousHostTime = now;
        if (std::isfinite(timestamp)) {
            producer.pushDiag.previousTimestamp = timestamp;
            producer.pushDiag.previousTimestampValid = true;
        }
    }

    // 6. Push host times.
    const std::uint32_t ringIndex = producer.pushDiag.hostTimeIndex.fetch_add(1, std::memory_order_relaxed) & 15u;
    producer.pushDiag.hostTimes[ringIndex].store(now, std::memory_order_relaxed);
    producer.lastPushHostTime.store(now, std::memory_order_release);

    // 7. Activity. The steady clock is read on every push: a refresh only when the last one is
    // older than 250 ms would let steady push intervals near 60 or 80 ms look like a stopped stream
    // to the render's 300 ms test.
    producer.pushCount.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t steadyNow = platform::clock().steadyNanos();
    producer.lastPushActivityTime.store(steadyNow, std::memory_order_release);
    if (outputDevice.powerState.load(std::memory_order_acquire) == 1) {
        signals.activitySeen.store(true, std::memory_order_release);
        // Only the push that turns wakeRequested from false to true asks for the re-prime and
        // wakes the control thread; further pushes skip this until the flag is cleared.
        if (!signals.wakeRequested.exchange(true, std::memory_order_acq_rel)) {
            signals.reprimeRequested.store(true, std::memory_order_release);
            notifyControlLoop();
        }
    }

    // 8. Silence scan.
    if (containsAudio(data, frames, channels)) {
        producer.lastAudiblePushTime.store(steadyNow, std::memory_order_release);
        producer.silenceSinceTime.store(0, std::memory_order_release);
    } else {
        std::int64_t expected = 0;
        // The swap succeeds only from 0, so the time of the first silent push is kept through the
        // whole silence. An audible push sets it back to 0.
        producer.silenceSinceTime.compare_exchange_strong(expected, steadyNow, std::memory_order_acq_rel);
    }

    // 9. Push size.
    const std::uint32_t previousFrames = producer.lastPushFrames.exchange(frames, std::memory_order_acq_rel);
    // These repeat the request's own tests and save a call on most pushes. A push of 512 asks for
    // a buffer of 256 unless that is already applied; the request itself drops a repeat of the
    // last target.
    if (frames >= 32 && frames <= 4096 && block != nullptr &&
        rt::load(block->renderOnlyOutputBufferFramesTarget) == kRTAutomaticOrUnresolved &&
        rt::load(block->outputBufferFramesTarget) == 0 &&
        frames / 2 != outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed)) {
        requestUrgentRenderHalfOutputBuffer(frames);
    }
    // A previous size of 0 means no push came before, which is not a change. After a real change
    // the deadline lies 500 ms ahead.
    if (previousFrames != 0 && previousFrames != frames)
        producer.pushSizeChangeDeadline.store(steadyNow + 500'000'000, std::memory_order_release);

    // 10. Fill: flush on a size change, trim on a stalled consumer, then capacity.
    const std::uint64_t w = fifo_.writePos.load(std::memory_order_relaxed);
    const bool started = signals.renderStarted.load(std::memory_order_acquire);
    if (previousFrames != 0 && started && frames != previousFrames) {
        // Everything buffered at the old push size is discarded by moving the read position up to
        // the write position. The real counts are levelled as well, and the consumer is asked to
        // clear only if frames were really flushed.
        const std::uint64_t flushed = RouterFifo::advanceTo(fifo_.readPos, w);
        if (flushed > 0) {
            RouterFifo::advanceTo(fifo_.realReadPos, fifo_.realWritePos.load(std::memory_order_acquire));
            fifo_.droppedFrames.fetch_add(flushed, std::memory_order_relaxed);
            signals.consumerClearRequests.fetch_add(1, std::memory_order_release);
        }
    }
    if (started) {
        const std::uint64_t lastRender = outputCallback.lastCallbackHostTime.load(std::memory_order_acquire);
        const std::uint64_t stallTicks = platform::nanosToTicks(119'999'999, {timebaseNumer_, timebaseDenom_});
        // A render that has not called back for about 120 ms counts as stalled. Zero means it has
        // not called back yet, and the middle test keeps the unsigned difference from wrapping
        // when a callback came after `now` was read.
        const bool stalled = lastRender != 0 && lastRender < now && now - lastRender > stallTicks;
        if (outputDevice.reconfiguring.load(std::memory_order_acquire) || stalled) {
            const std::uint32_t cb = outputCallback.activeCallbackFrames.load(std::memory_order_relaxed);
            // Enough is kept for the larger of one callback and one push, plus 64 frames: a
            // callback of 1024 and a push of 512 keep 1088. With no callback size known, the push
            // alone decides and 576 stay.
            const std::uint64_t keep = static_cast<std::uint64_t>(cb ? std::max(cb, frames) : frames) + 64;
            const std::uint64_t fill = fifo_.fill();
            if (fill > keep) {
                const std::uint64_t trimmed = RouterFifo::advanceTo(fifo_.readPos, w - keep);
                // The real read count moves by the number of frames trimmed, not to the same
                // position, since the two pairs of counters advance separately.
                const std::uint64_t realTarget = std::min(fifo_.realReadPos.load(std::memory_order_acquire) + trimmed,
                                                          fifo_.realWritePos.load(std::memory_order_acquire));
                RouterFifo::advanceTo(fifo_.realReadPos, realTarget);
                fifo_.droppedFrames.fetch_add(trimmed, std::memory_order_relaxed);
            }
        }
    }
    // The fill is read again because the flush or the trim may have made room.
    const std::uint64_t fill = fifo_.fill();
    const std::uint64_t freeFrames = fill >= kFifoFrames ? 0 : kFifoFrames - fill;
    std::uint32_t skip = 0;
    if (frames > freeFrames) {
        // When room is short, the start of the push is given up and its newest frames are kept.
        // With 512 frames and 200 free, skip is 312 and writing begins at source frame 312.
        skip = static_cast<std::uint32_t>(frames - freeFrames);
        fifo_.droppedFrames.fetch_add(skip, std::memory_order_relaxed);
    }
    const std::uint32_t toWrite = frames - skip;
    if (toWrite == 0) return;
    const float* src = data + static_cast<std::size_t>(skip) * channels;

    // 11. Push record (end position last).
    PushRecord& rec = fifo_.pushRecords[recordIndex % kPushRecordCount];
    // Zero takes the old end away while the fields are rewritten. The new end is stored with
    // release after them, so a reader that acquires it also sees the fields belonging to it.
    rec.endPos.store(0, std::memory_order_release);
    rec.startPos.store(w, std::memory_order_relaxed);
    std::uint64_t arrival = now;
    const std::uint32_t adjust = outputDevice.pushHostTimeAdjustFrames.load(std::memory_order_relaxed);
    if (ticksPerFrame > 0 && adjust > 0) {
        const auto delta = static_cast<std::uint64_t>(std::llround(ticksPerFrame * adjust));
        // Moves the arrival back by the adjustment, for example 64 frames x 500 ticks = 32000
        // ticks. A shift that would reach zero or wrap is ignored and `now` stands.
        if (delta < now) arrival = now - delta;
    }
    rec.arrivalHostTime.store(arrival, std::memory_order_relaxed);
    rec.pushSeq.store(pushSeq, std::memory_order_relaxed);
    rec.timestamp.store(std::isfinite(timestamp) ? timestamp : 0.0, std::memory_order_relaxed);
    rec.timestampValid.store(std::isfinite(timestamp), std::memory_order_relaxed);
    const bool zeroValid = std::isfinite(zeroTimestamp) && zeroTimestamp > 0;
    rec.zeroTimestamp.store(zeroValid ? zeroTimestamp : 0.0, std::memory_order_relaxed);
    rec.zeroTimestampValid.store(zeroValid, std::memory_order_relaxed);
    // Host time and sample time are useful only as a pair, so one bad half stores both as zero
    // with the flag false.
    const bool cycleValid = std::isfinite(cycleSampleTime) && cycleHostTime != 0 && timingMatch;
    rec.cycleHostTime.store(cycleValid ? cycleHostTime : 0, std::memory_order_relaxed);
    rec.cycleSampleTime.store(cycleValid ? cycleSampleTime : 0.0, std::memory_order_relaxed);
    rec.cycleTimingValid.store(cycleValid, std::memory_order_relaxed);
    // Step 8 has already run, so the record carries the silence state with this push included.
    rec.lastAudibleTime.store(producer.lastAudiblePushTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
    rec.silenceSinceTime.store(producer.silenceSinceTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
    rec.endPos.store(w + toWrite, std::memory_order_release);
    fifo_.pushRecordCounter.store(recordIndex + 1, std::memory_order_release);

    // 12. Copy in chunks, publishing each.
    std::uint32_t chunk = outputDevice.publishChunkFrames.load(std::memory_order_relaxed);
    // The lower bound keeps the copy loop advancing. The upper bound matches kInFlightMargin in
    // FifoConsumer.h: larger chunks could overwrite slots that slotsIntact still reports as
    // intact.
    chunk = std::clamp<std::uint32_t>(chunk, 1, 512);
    std::uint32_t copied = 0;
    while (copied < toWrite) {
        // A push of 1000 frames with chunk 512 is published as 512 and then 488, so the consumer
        // can start on the first part while the second is being copied.
        const std::uint32_t n = std::min(chunk, toWrite - copied);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float* frame = src + static_cast<std::size_t>(copied + i) * channels;
            const std::uint64_t slot = ((w + copied + i) & kFifoMask) * 2;
            fifo_.storeSample(slot, finiteOrZero(frame[0]));
            // A mono push leaves the right channel silent, and channels beyond the second are not
            // carried.
            fifo_.storeSample(slot + 1, channels >= 2 ? finiteOrZero(frame[1]) : 0.0f);
        }
        const std::uint64_t start = w + copied;
        copied += n;
        const std::uint64_t end = w + copied;
        // Records are placed by end position modulo the table size, so several ends share an
        // entry; the stored endPos, written last, tells which one it holds.
        ChunkRecord& cr = fifo_.chunkRecords[end % kChunkRecordCount];
        cr.startPos.store(start, std::memory_order_relaxed);
        cr.hostTime.store(now, std::memory_order_relaxed);
        cr.pushSeq.store(pushSeq, std::memory_order_relaxed);
        cr.endPos.store(end, std::memory_order_release);
        ChunkHostRecord& ch = fifo_.chunkHostRecords[end % kChunkHostRecordCount];
        ch.hostTime.store(now, std::memory_order_relaxed);
        ch.endPos.store(end, std::memory_order_release);
        fifo_.highWritePos.store(end, std::memory_order_release);
        // Published after the samples and the chunk records, so a consumer that acquires this
        // position finds both in place.
        fifo_.writePos.store(end, std::memory_order_release);
        // The real write count follows a moment later; advanceRealRead caps at it, so the real
        // read count cannot overtake it in between.
        fifo_.realWritePos.fetch_add(n, std::memory_order_release);
    }
}
