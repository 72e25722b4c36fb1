// The real output's IO callback: prepares its thread, measures its timing against the
// producer's pushes, hands the output time stamp to the clock servo, renders and places the
// stereo output at the chosen channel pair. Never locks, allocates, logs or blocks.

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/WorkgroupMembership.h"
#include "driver/router/output/ChannelPlacement.h"
#include "driver/router/output/IOProcThread.h"
#include "driver/router/render/LoadAccounting.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/SeqPair.h"

using namespace driver::router;

namespace {

constexpr std::uint32_t kScratchFrames = RealTimeThreads::kScratchFrames;
// The clock servo steers by the block's timing pair and acts only when it changes, so the pair
// cannot wait for the counters' publish (about once a second).
constexpr std::uint64_t kTimingPairEveryCallbacks = 4;

// Counts output callbacks in flight, so a reconfiguring thread can wait until none runs.
class CallbackScopeGuard {
public:
    explicit CallbackScopeGuard(std::atomic<std::uint32_t>& counter) : counter_(counter) {
        counter_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CallbackScopeGuard() { counter_.fetch_sub(1, std::memory_order_acq_rel); }
    CallbackScopeGuard(const CallbackScopeGuard&) = delete;
    CallbackScopeGuard& operator=(const CallbackScopeGuard&) = delete;

private:
    std::atomic<std::uint32_t>& counter_;
};

}  // namespace

OSStatus DriverDirectOutputRouter::ioProc(AudioObjectID device, const AudioTimeStamp*, const AudioBufferList*,
                                          const AudioTimeStamp*, AudioBufferList* output,
                                          const AudioTimeStamp* outputTime, void* clientData) {
    auto* self = static_cast<DriverDirectOutputRouter*>(clientData);
    // 1. Nothing to fill.
    if (output == nullptr || self == nullptr || output->mNumberBuffers == 0) return 0;
    CallbackScopeGuard inFlight(self->outputCallback.callbacksInFlight);
    OutputThreadState& ioThread = self->rtThreads_.output.forCallingThread();
    if (!ioThread.denormalsFlushed) {
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
        ioThread.denormalsFlushed = true;
    }
    RTDirectStats* block = self->statsBlock_;
    const platform::Timebase tb{self->timebaseNumer_, self->timebaseDenom_};
    const bool timebaseKnown = tb.numer != 0 && tb.denom != 0;

    // 2. The callback's size and timing.
    const AudioBuffer& firstBuffer = output->mBuffers[0];
    const std::uint32_t frames =
        firstBuffer.mNumberChannels == 0 ? 0 : firstBuffer.mDataByteSize / (firstBuffer.mNumberChannels * 4u);
    const std::uint64_t now = platform::clock().hostTicks();

    // 3. A callback more than 120 ms after the previous one is a gap.
    const std::uint64_t last = self->outputCallback.lastCallbackHostTime.load(std::memory_order_relaxed);
    if (last != 0 && last < now && timebaseKnown && platform::ticksToNanos(now - last, tb) > 119'999'999)
        self->outputCallback.callbackGapFlag.store(true, std::memory_order_release);
    self->outputCallback.lastCallbackHostTime.store(now, std::memory_order_release);

    // 4. Callback phase against the newest push.
    const double rate = self->outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    const double ticksPerFrame = rate > 1 && timebaseKnown ? (1e9 / rate) * tb.denom / tb.numer : 0.0;
    if (frames > 0 && ticksPerFrame > 0 && ticksPerFrame * frames > 1) {
        std::uint64_t latest = 0;
        std::uint32_t pushTimes = 0;
        for (const auto& slot : self->producer.pushDiag.hostTimes) {
            const std::uint64_t t = slot.load(std::memory_order_relaxed);
            if (t == 0 || t > now) continue;
            ++pushTimes;
            latest = std::max(latest, t);
        }
        if (latest != 0) {
            const double period = ticksPerFrame * frames;
            const double phase = std::fmod(static_cast<double>(now - latest), period) / ticksPerFrame;
            double signedPhase = phase > frames / 2.0 ? phase - frames : phase;
            double positive = signedPhase < 0 ? signedPhase + frames : signedPhase;
            if (positive >= frames) positive = std::fmod(positive, frames);
            if (std::isfinite(signedPhase) && std::isfinite(positive)) {
                self->outputCallback.callbackPhase.store(positive, std::memory_order_relaxed);
                self->outputCallback.callbackPhasePeriod.store(frames, std::memory_order_relaxed);
                self->outputCallback.outputDiag.recordCallbackPhase(positive, signedPhase, pushTimes);
                self->outputCallback.callbackPhaseValid.store(true, std::memory_order_release);
            }
        }
    }

    // 5. The device's IO workgroup.
    ioThread.workgroup.step(device, WorkgroupOps::system());
    if (block) ioThread.workgroup.publishIOProc(*block);

    // 6. Time-constraint policy for this thread.
    double policyRate = rate;
    if (policyRate < 1000 && block && rt::load(block->outputNominalRateHz) >= 1000) policyRate = rt::load(block->outputNominalRateHz);
    if (policyRate < 1000) policyRate = 48000;
    const RtPolicyEvent policyEvent = ioThread.policy.update(frames == 0 ? 512 : frames, policyRate);
    if (policyEvent != RtPolicyEvent::None) self->outputCallback.rtPolicyLog.post(policyEvent, ioThread.policy);
    if (block) ioThread.policy.publish(*block);

    // 7. The output time stamp: its latency, phase and interval, and the pair for the servo.
    if (frames > 0 && outputTime != nullptr &&
        (outputTime->mFlags & kAudioTimeStampSampleHostTimeValid) == kAudioTimeStampSampleHostTimeValid) {
        OutputCallbackDiagnostics& diag = self->outputCallback.outputDiag;
        const std::uint64_t host = outputTime->mHostTime;
        const double sampleTime = outputTime->mSampleTime;
        const bool sampleUsable = std::isfinite(sampleTime) && sampleTime >= 0 && sampleTime < 1.8e19;
        const std::uint64_t sample = sampleUsable ? static_cast<std::uint64_t>(sampleTime) : 0;
        if (block && ticksPerFrame > 0 && host != 0) {
            const auto second = static_cast<std::uint64_t>(std::llround(1e9 * tb.denom / tb.numer));
            diag.hostLatency.add(now, host, ticksPerFrame, second, self->renderState.scratch.data());
        }
        const auto& push = self->producer.pushDiag;
        const bool pushPhaseValid = push.phaseValid.load(std::memory_order_relaxed);
        diag.recordOutputPhase(sampleTime, frames, pushPhaseValid, push.phase.load(std::memory_order_relaxed));
        if (ticksPerFrame > 0 && sampleUsable) diag.recordOutputInterval(host, sample, ticksPerFrame);
        diag.storePrevious(host, sample, sampleTime);
        if (sampleUsable) {
            self->outputCallback.referenceTiming.publish(host, sample);
            if (block && self->outputCallback.ioProcCallbacks.load(std::memory_order_relaxed) % kTimingPairEveryCallbacks == 0)
                rt::publishTimingPair(*block, host, sample);
        }
    }

    // 8. Count the callback.
    self->outputCallback.ioProcCallbacks.fetch_add(1, std::memory_order_relaxed);
    self->outputCallback.activeCallbackFrames.store(frames, std::memory_order_release);

    // 9. Place the stereo render at the channel pair.
    const std::uint32_t total = totalOutputChannels(*output);
    const std::uint32_t base = effectiveChannelBase(self->outputDevice.outputChannelBaseApplied.load(std::memory_order_relaxed), total);
    if (block) {
        rt::store(block->outputChannelBaseEffective, base);
        rt::store(block->outputChannelCount, total);
    }
    if (frames == 0) {
        zeroOutput(*output);
    } else if (output->mNumberBuffers == 1 && firstBuffer.mNumberChannels == 2 && base == 0 && firstBuffer.mData != nullptr) {
        self->render(static_cast<float*>(firstBuffer.mData), frames, 2);
    } else if (frames > kScratchFrames) {
        zeroOutput(*output);
        return 0;  // too large to render without allocating; no load sample either
    } else {
        float* scratch = self->rtThreads_.outputScratch.data();
        self->render(scratch, frames, 2);
        placeStereo(*output, scratch, frames, base);
    }

    // 10. Load of this callback; only callbacks the scratch buffer could hold are measured.
    const std::uint64_t ended = platform::clock().hostTicks();
    if (frames > 0 && frames <= kScratchFrames && ended >= now)
        recordLoadTicks(self->renderState.callbackLoad, ended - now, frames, rate, tb);
    return 0;
}
