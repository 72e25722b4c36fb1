#include "driver/servo/SyncController.h"

#include <algorithm>
#include <cmath>

#include "driver/servo/ServoMath.h"
#include "driver/servo/SyncUpdate.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"

namespace driver::servo {

using namespace update;

namespace {

PhaseTargetProcedure::CallbackPhase readCallbackPhase(const RTDirectStats& s) {
    return {rt::load(s.callbackPhaseValid) != 0, rt::load(s.callbackPhaseSamples),
            rt::load(s.callbackPhasePeriodSamples)};
}

}  // namespace

// Lets the phase-target procedure step the virtual clock inside an update.
class SyncController::Stepper final : public PhaseTargetProcedure::ClockStepper {
public:
    Stepper(SyncController& servo, Step& st) : servo_(servo), st_(st) {}

    std::int64_t stepVirtualClock(double frames) override {
        const std::int64_t ticks = servo_.stepClock(frames, st_.rate);
        st_.phase += frames / st_.rate;
        if (servo_.aligned_) servo_.trackedPhase_ += frames / st_.rate;
        servo_.rateTerm_ = 0;
        servo_.phaseTerm_ = 0;
        servo_.clearFilters();
        servo_.lastTargetErrorSignValid_ = false;
        return ticks;
    }

private:
    SyncController& servo_;
    Step& st_;
};

SyncController::SyncController() {
    const platform::Timebase tb = platform::clock().timebase();
    const double numer = tb.numer != 0 ? tb.numer : 1;
    const double denom = tb.denom != 0 ? tb.denom : 1;
    ticksPerSecond_ = 1e9 * denom / numer;
    secondsPerTick_ = numer / denom * 1e-9;
}

void SyncController::SetWarmStartRatio(double seed) { warmStartRatio_ = plausibleRatio(seed) ? seed : 1.0; }

// ---------------------------------------------------------------------------------------------
// Update

void SyncController::Update(RTDirectStats* stats, double nominalRate, std::uint64_t referenceHostTime,
                            double referenceSampleTime, std::uint32_t idleState) {
    if (stats == nullptr) {
        // No reference can exist: the kit's own clock until a block appears.
        effectiveClockPath_ = 1;
        effectiveSyncMode_ = 1;
        effectivePll_ = false;
        return;
    }
    RTDirectStats& s = *stats;
    const Modes m = takeModes(s);
    Inputs in;
    in.clientActive = rt::load(s.virtualClientActive) != 0;
    in.referenceRunning = rt::load(s.referenceRunning) != 0;
    in.realBufferFrames = rt::load(s.outputBufferFrames);
    const std::uint32_t observedVirtual = rt::load(s.observedVirtualIOBufferFrames);
    in.virtualBufferFrames = observedVirtual != 0 ? observedVirtual : rt::load(s.virtualBufferFrames);
    in.outputNominalRate = rt::load(s.outputNominalRateHz);
    in.rateScalar = rt::load(s.rateScalar);
    in.resetGeneration = rt::load(s.resetGeneration);
    in.phaseTargetRequest = rt::load(s.phaseTargetApplyRequestSeq);
    in.phaseTargetFrames = rt::load(s.phaseTargetFrames);
    in.learnedRatio = rt::load(s.learnedBaseRateScalar);
    in.fixedCursorLatency = rt::load(s.fixedCursorLatencyFrames);
    in.latencyStrategy = rt::load(s.latencyStrategy);
    in.callbackTarget = rt::load(s.callbackPhaseTargetFrames);
    in.callback = readCallbackPhase(s);
    in.tuning = SyncTuning::fromBlock(s);

    watchBufferSizes(in, nominalRate, referenceSampleTime);
    takeHostOffsetAndStrictMode(s);
    takePllState(s, m);
    if (idleState != 0) return;

    const bool fresh = referenceHostTime != 0 && referenceSampleTime > 0 && std::isfinite(referenceSampleTime) &&
                       referenceHostTime != lastReferenceHostTime_;
    if (!fresh) {
        publishHeld(s, m);
        return;
    }
    onReference(s, m, in, nominalRate, referenceHostTime, referenceSampleTime);
}

SyncController::Modes SyncController::takeModes(RTDirectStats& s) {
    Modes m;
    m.clockPath = takeRequest(s.clockPathRequest, [](std::uint32_t v) { return v > 2 ? 1u : v; });
    m.pll = takeRequest(s.pllEnabledRequest, oneOrZero) != 0;
    m.learning = takeRequest(s.pllLearningEnabledRequest, oneOrZero) != 0;
    m.rateLoop = takeRequest(s.pllRateEnabledRequest, oneOrZero) != 0;
    m.phaseLoop = takeRequest(s.pllPhaseEnabledRequest, oneOrZero) != 0;
    m.strength = takeRequest(s.pllStrengthMultiplierRequest, [](double v) {
        return !std::isfinite(v) || v < 0 ? 1.0 : std::min(v, kMaxStrength);
    });
    // The combined sync mode is the clock path; nobody else writes this request.
    rt::store(s.pllModeRequest, m.clockPath);
    rt::store(s.pllModeEffective, m.clockPath);
    rt::store(s.clockPathEffective, m.clockPath);
    rt::store(s.pllEnabledEffective, m.pll ? 1u : 0u);
    rt::store(s.pllLearningEnabledEffective, m.learning ? 1u : 0u);
    rt::store(s.pllRateEnabledEffective, m.rateLoop ? 1u : 0u);
    rt::store(s.pllPhaseEnabledEffective, m.phaseLoop ? 1u : 0u);
    rt::store(s.pllStrengthMultiplierEffective, m.strength);
    return m;
}

// A buffer-size change while a client plays invalidates the filtered errors: the error in use is
// held at 0 for two seconds of samples while the new cadence settles.
void SyncController::watchBufferSizes(const Inputs& in, double nominalRate, double referenceSampleTime) {
    const std::uint32_t virt = in.virtualBufferFrames;
    const std::uint32_t real = in.realBufferFrames;
    if (in.clientActive) {
        const bool virtChanged = virt != 0 && lastVirtualBufferFrames_ != 0 && virt != lastVirtualBufferFrames_;
        const bool realChanged = real != 0 && lastRealBufferFrames_ != 0 && real != lastRealBufferFrames_;
        if (virtChanged || realChanged) {
            clearFilters();
            saturationCount_ = 0;
            phaseLoopTimeBase_ = -1;
            settleUntil_ = nominalRate > 1 && std::isfinite(nominalRate) && referenceSampleTime > 0 &&
                                   std::isfinite(referenceSampleTime)
                               ? referenceSampleTime + 2 * nominalRate
                               : 0;
        }
    } else {
        settleUntil_ = 0;
    }
    if (virt != 0) lastVirtualBufferFrames_ = virt;
    if (real != 0) lastRealBufferFrames_ = real;
}

void SyncController::takeHostOffsetAndStrictMode(RTDirectStats& s) {
    hostTimeOffsetFrames_ = takeRequest(s.reportedHostTimeOffsetSamples, [](double v) {
        return std::isfinite(v) ? clampTo(v, -kHostOffsetLimitFrames, kHostOffsetLimitFrames) : 0.0;
    });
    rt::store(s.reportedHostTimeOffsetEffective, hostTimeOffsetFrames_);

    const std::uint32_t strict =
        takeRequest(s.strictMirrorModeRequest, [](std::uint32_t v) { return v >= 2 ? 0u : v; });
    rt::store(s.strictMirrorModeEffective, strict);
    if (strictMirrorMode_.exchange(strict, std::memory_order_relaxed) != strict) {
        idealAnchor_.clear();
        lead_.reset(&s);
    }
}

void SyncController::takePllState(RTDirectStats& s, const Modes& m) {
    // A new clock path, or PLL coming on, re-seeds the loops at the next fresh reference. The
    // condition is kept until a reference takes it: most queries carry no new reference, and a
    // mode change seen on one of them must not be lost.
    if (m.clockPath != effectiveClockPath_ || !effectivePll_) reseedPending_ = true;

    // Smoothed follow with PLL arms the strict lead; in every other mode its figures are 0.
    // UpdateStrictAdaptiveLead resets the lead for any mode but 0, so entering smoothed follow
    // starts it from fresh counter snapshots.
    if (!(m.pll && m.clockPath == 0)) {
        rt::store(s.adaptiveLeadFrames, 0u);
        rt::store(s.strictCorrectionPpm, 0.0);
        rt::store(s.strictLeadFrames, 0.0);
        if (!m.pll) {
            nudge_ = 0;
            rt::store(s.reportedNudgeFrames, 0.0);
        }
    }
    UpdateStrictAdaptiveLead(&s, m.pll ? m.clockPath : 2u);
    effectiveClockPath_ = m.clockPath;
    effectivePll_ = m.pll;
    effectiveSyncMode_ = m.clockPath;
}

// Same reference again, or none: the last output stands.
void SyncController::publishHeld(RTDirectStats& s, const Modes& m) {
    rt::store(s.virtualRateScalar, outputRatio_);
    rt::store(s.reportedNudgeFrames, nudge_);
    rt::store(s.strictLeadFrames, m.pll && m.clockPath == 0 ? lead_.strictLead() : 0.0);
    rt::store(s.observedAnchorOffset, lastAnchorOffsetSeconds_);
}

void SyncController::onReference(RTDirectStats& s, const Modes& m, const Inputs& in, double nominalRate,
                                 std::uint64_t refHost, double refSample) {
    lastReferenceHostTime_ = refHost;
    lastReferenceRateScalar_ = usableRateScalar(in.rateScalar);
    const double fixedRatio = m.clockPath == 1 ? lastReferenceRateScalar_ : 1.0;

    if (reseedPending_) {
        reseedPending_ = false;
        reseed(s, fixedRatio);
    }
    if (!m.pll) {
        holdFixedRatio(s, m, fixedRatio);
        return;
    }
    if (m.clockPath == 0) UpdateStrictIdealAnchor(refHost, refSample, nominalRate, lastReferenceRateScalar_);

    if (in.resetGeneration != lastResetGeneration_) {
        lastResetGeneration_ = in.resetGeneration;
        Reset(&s, true);
        return;
    }
    // The two devices must run at the same nominal rate (within 1 Hz) for their clocks to compare.
    if (!(nominalRate > 1) || !std::isfinite(nominalRate) || std::fabs(nominalRate - in.outputNominalRate) > 1) {
        clearServo(&s);
        rt::store(s.phaseLockStatus, 1u);
        return;
    }

    Step st;
    st.rate = nominalRate;
    st.refHost = refHost;
    st.refSample = refSample;
    st.strength = m.strength;
    st.n = in.realBufferFrames != 0 ? in.realBufferFrames : kFallbackBufferFrames;
    st.phase = phaseSeconds(st.rate, refHost, refSample);

    if (in.phaseTargetRequest != 0 && in.phaseTargetRequest != lastPhaseTargetRequest_) {
        lastPhaseTargetRequest_ = in.phaseTargetRequest;
        procedure_.start(in.phaseTargetRequest, in.phaseTargetFrames);
        rt::store(s.phaseTargetApplyAck, in.phaseTargetRequest);
        rt::store(s.phaseLockStepCount, 0u);
        rt::store(s.phaseLockState, 1u);
    }
    Stepper stepper(*this, st);
    procedure_.run(s, in.callback, in.realBufferFrames, stepper);

    if (!aligned_) {
        if (!in.referenceRunning) {
            referenceCount_ = 0;
            rt::store(s.relativePhaseError, 0.0);
            return;
        }
        // Counts up to the 20th and stays there, so a servo whose aligned flag was cleared
        // aligns again at its next reference.
        if (referenceCount_ < kAlignAtReference) ++referenceCount_;
        if (referenceCount_ < kAlignAtReference) {
            rt::store(s.relativePhaseError, 0.0);
            return;
        }
    }
    // Resolved first at alignment, and after the procedure: its steps move the target along.
    st.target = std::min(st.n - 1, static_cast<double>(resolveTarget(s, in.callback, in.latencyStrategy, st.n)));
    if (!aligned_) align(s, m, in, st);

    trackPhase(st);
    // Finite by construction: every term of the phase and of the tracked phase is finite.
    st.q = (st.phase - trackedPhase_) * st.rate;
    rt::store(s.relativePhaseError, st.q);

    if (std::fabs(st.q) > kSnapErrorFrames && in.clientActive) {
        Reset(&s, true);
        rt::store(s.phaseLockStatus, 2u);
        rt::fetchAdd(s.syncSnapCount, std::uint64_t{1});
        return;
    }
    if (!rateLoop(s, m, in, st)) return;
    phaseLoop(s, m, in, st);
    publishOutput(s, st);
    updateLock(s, st);

    double anchor = st.phase * st.rate;
    if (in.realBufferFrames > 1) anchor = std::remainder(anchor, static_cast<double>(in.realBufferFrames));
    lastAnchorOffsetSeconds_ = anchor / st.rate;
    rt::store(s.observedAnchorOffset, lastAnchorOffsetSeconds_);
}

// PLL off: no loops, a fixed ratio, and the lock reads "stable".
void SyncController::holdFixedRatio(RTDirectStats& s, const Modes& m, double ratio) {
    ratio_ = outputRatio_ = ratio;
    rt::store(s.virtualRateScalar, ratio);
    rateTerm_ = 0;
    nudge_ = 0;
    rt::store(s.relativePhaseError, 0.0);
    rt::store(s.observedTrackingRatePpm, 0.0);
    rt::store(s.observedTrackingPhasePpm, 0.0);
    lastAnchorOffsetSeconds_ = 0;
    rt::store(s.observedAnchorOffset, 0.0);
    rt::store(s.strictCorrectionPpm, m.clockPath == 0 ? idealAnchor_.correctionPpm() : 0.0);
    rt::store(s.phaseLockStatus, 0u);
    locked_ = true;
}

void SyncController::reseed(RTDirectStats& s, double ratio) {
    ratio_ = outputRatio_ = ratio;
    rt::store(s.virtualRateScalar, ratio);
    rt::store(s.currentBaseRateScalar, ratio);
    rateTerm_ = 0;
    rt::store(s.relativePhaseError, 0.0);
    rt::store(s.observedTrackingRatePpm, 0.0);
    rt::store(s.observedTrackingPhasePpm, 0.0);
    rt::store(s.reportedNudgeFrames, 0.0);
    rt::store(s.strictLeadFrames, 0.0);
    aligned_ = false;
    referenceCount_ = 0;
    saturationCount_ = 0;
}

// Where the virtual clock stands at the reference's host time. Its host times run along the
// output ratio from the latest stamp, which can be a second old: measured at the nominal rate
// over that time instead, the phase would saw by ppm x the frames since the stamp (2.4 frames a
// second at 50 ppm) and no lock could hold. Only the time since the stamp is scaled, never the
// two devices' unrelated sample counts.
double SyncController::phaseSeconds(double rate, std::uint64_t refHost, double refSample) const {
    const double ratio = plausibleRatio(outputRatio_) ? outputRatio_ : 1.0;
    return (clock_.sampleAnchor() - refSample) / rate +
           static_cast<double>(signedDifference(refHost, clock_.last())) * secondsPerTick_ * ratio;
}

std::int64_t SyncController::stepClock(double frames, double rate) {
    const std::int64_t ticks = roundToI64(frames / rate * ticksPerSecond_);
    if (ticks != 0) clock_.stepEarlier(ticks);
    return ticks;
}

// The 20th reference: place the tracked phase (or step the clock) per the instant-sync mode and
// load the warm-start ratio.
void SyncController::align(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st) {
    trackedPhase_ = st.phase;
    if (st.n > 1) {
        const double position = positiveModulo(trackedPhase_ * st.rate, st.n);
        const double error = offsetToTarget(st.target, position, st.n);
        const std::uint32_t mode = takeRequest(s.instantSyncRequest, [](std::uint32_t v) { return v > 2 ? 1u : v; });
        if (mode == 2) {
            const double limit = std::min(0.49 * st.n, kAutoSnapMaxFrames);
            trackedPhase_ += clampTo(error, -limit, limit) / st.rate;
        } else if (mode == 1 && std::fabs(error) > 1) {
            stepClock(error, st.rate);
            st.phase = phaseSeconds(st.rate, st.refHost, st.refSample);
            // The target position on the buffer cycle the phase is on: the phase counts every
            // buffer since the two clocks started, so the bare target would read as a huge error.
            trackedPhase_ =
                st.phase + offsetToTarget(st.target, positiveModulo(st.phase * st.rate, st.n), st.n) / st.rate;
        }
    }
    aligned_ = true;
    alignTimeBase_ = st.refSample;

    double warm = 1.0;
    if (m.learning) {
        if (plausibleRatio(in.learnedRatio))
            warm = in.learnedRatio;
        else if (plausibleRatio(warmStartRatio_))
            warm = warmStartRatio_;
    }
    warmStartRatio_ = warm;
    ratio_ = outputRatio_ = warm;
    rateTerm_ = 0;
}


// ---------------------------------------------------------------------------------------------
// Idle, reset, target

void SyncController::clearFilters() {
    filteredErrorValid_ = false;
    filteredTargetErrorValid_ = false;
}

// What idle, a rate mismatch and every reset clear; the ratio is left to the caller.
void SyncController::clearServo(RTDirectStats* s) {
    aligned_ = false;
    clearFilters();
    rateTerm_ = 0;
    phaseTerm_ = 0;
    lastTargetErrorSignValid_ = false;
    saturationCount_ = 0;
    trackingTimeBase_ = phaseLoopTimeBase_ = alignTimeBase_ = -1;
    trackOffsetValid_ = false;
    stableSinceNs_ = 0;
    locked_ = false;
    procedure_.clear();
    idealAnchor_.clear();
    lead_.reset(s);
    referenceCount_ = 0;
    effectiveClockPath_ = 1;
    effectivePll_ = false;
    if (s == nullptr) return;
    rt::store(s->phaseLockStatus, 1u);
    rt::store(s->relativePhaseError, 0.0);
    rt::store(s->phaseLockStepCount, 0u);
    rt::store(s->phaseLockState, 0u);
    rt::store(s->phaseLockMeasuredError, 0.0);
    rt::store(s->observedTrackingRatePpm, 0.0);
    rt::store(s->observedTrackingPhasePpm, 0.0);
    rt::store(s->strictCorrectionPpm, 0.0);
    rt::store(s->reportedNudgeFrames, 0.0);
    rt::store(s->strictLeadFrames, 0.0);
}

void SyncController::HandleIdle(RTDirectStats* stats, std::uint32_t idleState) {
    if (idleState == 0) return;
    // An unlocked servo has no ratio worth keeping: fall back to the real device's own scalar.
    if (stats != nullptr && rt::load(stats->phaseLockStatus) != 0) {
        ratio_ = outputRatio_ = usableRateScalar(rt::load(stats->rateScalar));
        rt::store(stats->virtualRateScalar, outputRatio_);
    }
    clearServo(stats);
}

void SyncController::Reset(RTDirectStats* stats, bool full) {
    clearServo(stats);
    clock_.clearCarry();
    if (!full) return;
    diagnostics_.clear(stats);
    ratio_ = outputRatio_ = 1.0;
    rateTerm_ = 0;
    trackedPhase_ = 0;
    lastReferenceHostTime_ = 0;
    if (stats != nullptr) rt::store(stats->virtualRateScalar, 1.0);
}

std::uint32_t SyncController::ResolveAddedLatencyTargetFrames(RTDirectStats& stats, double bufferFrames) {
    return resolveTarget(stats, readCallbackPhase(stats), rt::load(stats.latencyStrategy), bufferFrames);
}

// Worked out once (from the callback phase, else the latency strategy) and cached in the block;
// always below the buffer size.
std::uint32_t SyncController::resolveTarget(RTDirectStats& s, const PhaseTargetProcedure::CallbackPhase& cb,
                                            std::uint32_t latencyStrategy, double bufferFrames) {
    const double size = std::isfinite(bufferFrames) && bufferFrames >= 2 ? clampTo(std::round(bufferFrames), 2, 4096)
                                                                        : static_cast<double>(kFallbackBufferFrames);
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t stored = rt::load(s.resolvedLatencyTargetFrames);
    if (stored != kRTAutomaticOrUnresolved) return std::min(stored % n, n - 1);

    std::uint32_t target = cb.valid && std::isfinite(cb.samples)
                               ? static_cast<std::uint32_t>(positiveModulo(std::round(cb.samples), size))
                               : latencyStrategy % n;
    target = std::min(target, n - 1);
    rt::store(s.resolvedLatencyTargetFrames, target);
    return target;
}

void SyncController::updateDiagnostics(RTDirectStats& stats, double sampleTime, double rate, double absError,
                                       double effort, bool saturated) {
    diagnostics_.update(stats, sampleTime, rate, absError, effort, saturated);
}

// ---------------------------------------------------------------------------------------------
// Host time

std::uint64_t SyncController::GetSmoothedHostTime(double sampleTime, std::uint64_t kitHostTime, double nominalRate) {
    // The strict mirrored path keeps no state of its own, so there is nothing to clear for it.
    const double rate = nominalRate > 1 && std::isfinite(nominalRate) ? nominalRate : kFallbackRate;
    const double ticksPerFrame = ticksPerSecond_ / rate;
    // The kit's clock as it is: clock path "off" with PLL, and hard copy or off without it.
    const bool passThrough = effectivePll_ ? effectiveClockPath_ == 2 : effectiveSyncMode_ != 0;
    const std::uint64_t host =
        passThrough ? clock_.passThrough(kitHostTime, sampleTime)
                    : clock_.integrate(sampleTime, kitHostTime, ticksPerFrame,
                                       plausibleRatio(outputRatio_) ? outputRatio_ : 1.0);
    return SmoothedHostTime::applyOffset(host, hostTimeOffsetFrames_, ticksPerFrame);
}

void SyncController::UpdateStrictAdaptiveLead(RTDirectStats* stats, std::uint32_t mode) { lead_.update(stats, mode); }

void SyncController::UpdateStrictIdealAnchor(std::uint64_t hostTime, double sampleTime, double nominalRate,
                                             double rateScalar) {
    idealAnchor_.update(hostTime, sampleTime, nominalRate, rateScalar, ticksPerSecond_);
}

}  // namespace driver::servo
