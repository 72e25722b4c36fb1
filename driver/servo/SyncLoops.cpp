// Phase tracking, the rate loop, the phase loop, the output and the lock of one reference.

#include <algorithm>
#include <cmath>

#include "driver/servo/ServoMath.h"
#include "driver/servo/SyncController.h"
#include "driver/servo/SyncUpdate.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"

namespace driver::servo {

using namespace update;

// Moves the tracked phase slowly towards the target position while the clock is close to it.
void SyncController::trackPhase(Step& st) {
    // The tracked phase is kept in seconds, so it is turned into frames and wrapped into one
    // buffer length before it is compared with the target.
    const double position = positiveModulo(trackedPhase_ * st.rate, st.n);
    const double offset = offsetToTarget(st.target, position, st.n);
    const double dt =
        trackingTimeBase_ >= 0 ? clampTo(secondsBetween(st.refSample, trackingTimeBase_, st.rate), 0, 0.25) : 0.05;
    // Caps the move per reference, in frames: 0.04 near the target, growing with distance up to
    // 0.16. At 10 frames off the cap is 0.12, and with dt 0.05 the step is 0.05 / 6 * 10, about
    // 0.083, so it passes uncut.
    const double limit = std::fabs(offset) > 2 ? std::min(0.04 + 0.008 * std::fabs(offset), 0.16) : 0.04;
    double step = clampTo(dt / 6 * offset, -limit, limit);
    if (std::fabs(step) > std::fabs(offset)) step = offset;
    // The tracked phase moves only while the measured phase is within 32 frames of it; the offset
    // and the time base below are updated either way.
    if (std::fabs(st.phase - trackedPhase_) * st.rate < kTrackingWindowFrames) trackedPhase_ += step / st.rate;
    trackOffset_ = offset;
    trackOffsetValid_ = true;
    trackingTimeBase_ = st.refSample;
}

// Coarse and fine correction of the ratio from the filtered phase error. Returns false when a
// saturation run reset the servo.
bool SyncController::rateLoop(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st) {
    const SyncTuning& t = in.tuning;
    st.early = secondsBetween(st.refSample, alignTimeBase_, st.rate) < kEarlySeconds;
    st.dt = phaseLoopTimeBase_ >= 0 ? clampTo(secondsBetween(st.refSample, phaseLoopTimeBase_, st.rate), 0, 0.25)
                                    : 0.05;

    // Low-pass weight dt / (dt + time constant). The floor of 0.02 keeps the filter moving when dt
    // is 0, and the ceiling of 0.35 limits what one reference can change.
    const double alpha = clampTo(st.dt / (st.dt + t.errorFilterSeconds(st.early)), 0.02, 0.35);
    filteredError_ = filteredErrorValid_ && std::isfinite(filteredError_)
                         ? filteredError_ + alpha * (st.q - filteredError_)
                         : st.q;
    filteredErrorValid_ = true;
    st.filtered = filteredError_;
    const double magnitude = std::fabs(st.filtered);

    // While settling after a change the loop corrects nothing, but st.filtered keeps the real
    // value, so the saturation check and the lock still see it.
    double error = st.refSample < settleUntil_ ? 0.0 : st.filtered;
    if (in.fixedCursorLatency != kRTAutomaticOrUnresolved) {
        const double bound = m.learning ? 8.0 : 2.0;
        error = clampTo(error, -bound, bound);
    }

    if (m.rateLoop && in.clientActive) {
        // A positive error means the virtual clock is ahead and lowers the ratio. A ratio already
        // at the limit the error pushes towards is left alone.
        const bool againstLimit = (error > 0 && ratio_ <= kRatioMin) || (error < 0 && ratio_ >= kRatioMax);
        if (std::fabs(error) < kCoarseErrorCeiling && !againstLimit) ratio_ -= error * m.strength * t.coarseGain();
        ratio_ = clampTo(ratio_, kRatioMin, kRatioMax);
        // "At a limit" is judged after this update's clamp: the ratio the update leaves in place
        // is the one that is pinned, and a correction that moves it off the limit ends the run.
        const bool pinned = ratio_ <= kRatioMin || ratio_ >= kRatioMax;
        // Uses the unbounded magnitude, so a run also counts while the error above is zeroed or
        // bounded. The sixth reference in a row resets the servo and leaves st without a fine
        // ratio, hence the false.
        if (pinned && magnitude > kSaturationErrorFrames) {
            if (++saturationCount_ >= kSaturationResetCount) {
                Reset(&s, true);
                rt::fetchAdd(s.syncSnapCount, std::uint64_t{1});
                return false;
            }
        } else {
            saturationCount_ = 0;
        }
    } else {
        // Without a client or a rate loop the loops have nothing to hold: the next reference
        // aligns afresh.
        aligned_ = false;
        clearFilters();
        saturationCount_ = 0;
    }
    // Kept before the fine term is applied; publishOutput measures effort and the tracking rate
    // from it.
    st.coarseRatio = ratio_;

    const double sinceAlign = secondsBetween(st.refSample, alignTimeBase_, st.rate);
    // The fine term stays off for the first 0.8 s after alignment and reaches full weight at 2.8
    // s; at 1.8 s the ramp is 0.5.
    const double ramp = clampTo((sinceAlign - 0.8) * 0.5, 0, 1);
    const double c1 = st.early ? 1.15 : 0.95;
    const double c2 = st.early ? 1.8 : 2.8;
    const double rawShape = std::tanh(c1 * magnitude / c2);
    const double shape = std::isfinite(rawShape) ? clampTo(rawShape, 0, 1) : 1.0;
    const double g0 = m.strength * 5e-8;
    const double f = st.early ? 0.05 : 0.03;
    // Small errors get little more than g0, large ones approach strength times the fine gain. Past
    // the early phase, an error of 2.8 frames gives shape tanh(0.95), about 0.74, and so about 75
    // % of the way.
    const double gain = g0 + (m.strength * t.fineGain(st.early) - g0) * (f + (1 - f) * shape);
    st.stepLimit = t.fineStepLimit(st.early);
    const double limit = m.strength * st.stepLimit;
    const double fine = m.rateLoop ? clampTo(ramp * error * gain, -limit, limit) : 0.0;
    // The fine term is not added to ratio_, so it fades with the error; only the coarse correction
    // accumulates.
    st.fineRatio = clampTo(ratio_ - fine, kRatioMin, kRatioMax);
    return true;
}

// Holds the phase at the added-latency target within the real buffer.
void SyncController::phaseLoop(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st) {
    const SyncTuning& t = in.tuning;
    // Measured from the raw phase, not the tracked one. Positive means the clock is short of the
    // target, so this loop's output is added to the ratio.
    const double d = offsetToTarget(st.target, positiveModulo(st.phase * st.rate, st.n), st.n);
    if (st.dt > 0 || !filteredTargetErrorValid_) {
        const double alpha = clampTo(st.dt / (st.dt + t.targetFilterSeconds(st.early)), 0.02, 0.35);
        filteredTargetError_ = filteredTargetErrorValid_ && std::isfinite(filteredTargetError_)
                                   ? filteredTargetError_ + alpha * (d - filteredTargetError_)
                                   : d;
        filteredTargetErrorValid_ = true;
    }
    const double error = filteredTargetError_;

    double integral = 0;
    if (m.phaseLoop) {
        // The integral leaks with a time constant of about 20 s, also inside the dead band: a dt
        // of 0.25 keeps 98.75 % of it.
        integral = rateTerm_ * std::max(1 - std::min(st.dt, 0.25) / 20, 0.0);
        if (in.clientActive && std::fabs(error) > t.deadBandFrames()) {
            const int sign = signOf(error);
            // A sign change halves what was built up for the other direction.
            if (lastTargetErrorSignValid_ && sign != lastTargetErrorSign_) integral *= 0.5;
            lastTargetErrorSign_ = sign;
            lastTargetErrorSignValid_ = true;
            const bool pinnedAgainst = (integral <= -kTermLimit && error > 0) || (integral >= kTermLimit && error < 0);
            const bool atLimitAlong = (integral >= kTermLimit && error > 0) || (integral <= -kTermLimit && error < 0);
            if (!atLimitAlong) integral += m.strength * t.integralGain(st.early) * error;
            if (pinnedAgainst) integral += (st.early ? 4e-6 : 2.5e-6) * sign;
        }
        integral = clampTo(integral, -kTermLimit, kTermLimit);
    }
    rateTerm_ = integral;

    const double a = st.early ? 3.0 : 4.0;
    const double b = st.early ? 0.7 : 0.55;
    // The tanh keeps this part below strength times the gain however large the error is, while
    // small errors act almost linearly.
    const double proportional = m.strength * t.proportionalGain(st.early) * std::tanh(b * error / a);
    double out = m.phaseLoop ? proportional + integral : 0.0;

    if (m.phaseLoop && in.callback.valid && std::isfinite(in.callback.samples)) {
        const double position = positiveModulo(in.callback.samples, st.n);
        const double target =
            in.callbackTarget != kRTAutomaticOrUnresolved ? positiveModulo(in.callbackTarget, st.n) : st.target;
        const double e = offsetToTarget(target, position, st.n);
        rt::store(s.callbackPhaseTargetErrorFrames, roundToI32(e));
        // Starts from zero at 1 frame, so there is no jump: an error of 3 frames adds 2e-8. Beyond
        // 4 frames the callback error is only published.
        if (std::fabs(e) > 1 && std::fabs(e) <= 4) out += clampTo((e - signOf(e)) * 1e-8, -4e-6, 4e-6);
    }

    const double slew = m.strength * t.slewLimit(st.early);
    // With the phase loop switched off out is 0, and this limit lets the old term run down in
    // steps instead of jumping.
    out = clampTo(out, phaseTerm_ - slew, phaseTerm_ + slew);
    phaseTerm_ = clampTo(out, -kTermLimit, kTermLimit);
    // Moved only here, because rateLoop takes st.dt from the old value; for one reference it has
    // to run first.
    phaseLoopTimeBase_ = st.refSample;
}

void SyncController::publishOutput(RTDirectStats& s, const Step& st) {
    const double sum = st.fineRatio + phaseTerm_;
    const double inUse = clampTo(sum, kRatioMin, kRatioMax);
    // Share of the largest combined correction in use, from 0 to 1.
    const double rawEffort = std::fabs(inUse - st.coarseRatio) / (st.strength * st.stepLimit + kTermLimit);
    const double effort = std::isfinite(rawEffort) ? clampTo(rawEffort, 0, 1) : 0.0;
    // True when the clamp changed the sum: 1.00028 plus 5e-5 is cut to 1.0003.
    const bool saturated = std::fabs(inUse - sum) > 1e-12;
    outputRatio_ = inUse;

    rt::store(s.virtualRateScalar, inUse);
    rt::store(s.observedTrackingRatePpm, (st.fineRatio - st.coarseRatio) * 1e6);
    rt::store(s.observedTrackingPhasePpm, phaseTerm_ * 1e6);
    rt::store(s.strictCorrectionPpm, 0.0);
    rt::store(s.currentBaseRateScalar, ratio_);
    rt::store(s.reportedNudgeFrames, 0.0);
    rt::store(s.strictLeadFrames, 0.0);
    updateDiagnostics(s, st.refSample, st.rate, std::fabs(st.filtered), effort, saturated);
}

// Lock after the filtered error stayed below 0.8 frames for the hold time; unlock above 2.2.
void SyncController::updateLock(RTDirectStats& s, const Step& st) {
    // A request of 0 selects 500 ms; 20 becomes 50 and 10000 becomes 6000.
    const std::uint32_t holdMs = takeRequest(s.lockStableHoldMsRequest, [](std::uint32_t v) {
        return v == 0 ? 500u : std::clamp(v, 50u, 6000u);
    });
    rt::store(s.lockStableHoldMsEffective, holdMs);

    const double magnitude = std::fabs(st.filtered);
    // Between 0.8 and 2.2 frames an existing lock holds, but an unlocked servo loses its hold time
    // and starts counting again.
    if (locked_ && magnitude > kUnlockAboveFrames) {
        locked_ = false;
        stableSinceNs_ = 0;
    } else if (!locked_ && magnitude < kLockBelowFrames) {
        const std::int64_t now = platform::clock().steadyNanos();
        // 0 stands for no start time, so a clock reading of 0 is stored as 1.
        if (stableSinceNs_ == 0) stableSinceNs_ = now != 0 ? now : 1;
        if (now - stableSinceNs_ >= static_cast<std::int64_t>(holdMs) * 1'000'000) locked_ = true;
    } else {
        stableSinceNs_ = 0;
    }
    // The published status is inverted: 0 means locked.
    rt::store(s.phaseLockStatus, locked_ ? 0u : 1u);
}

}  // namespace driver::servo
