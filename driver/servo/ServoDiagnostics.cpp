/*
 * Each update adds to the observed and clamped time, puts one error and one effort into rings that
 * share an index, and publishes. Percentiles describe the rings and are carried over between
 * recomputations, while maxima and time totals reach back to the last clear.
 */
#include "driver/servo/ServoDiagnostics.h"

#include <algorithm>
#include <cmath>

#include "driver/servo/ServoMath.h"
#include "protocol/FieldAccess.h"

namespace driver::servo {

void ServoDiagnostics::update(RTDirectStats& stats, double sampleTime, double rate, double absError, double effort,
                              bool saturated) {
    // The first update only sets the reference time. A time that runs backwards adds nothing but
    // becomes the new reference.
    if (lastSampleTime_ >= 0 && rate > 1 && std::isfinite(rate)) {
        const double elapsedMs = (sampleTime - lastSampleTime_) / rate * 1000.0;
        // A gap of a second or more is a pause, not observed control.
        if (elapsedMs > 0 && elapsedMs < 1000.0) {
            observedMs_ += elapsedMs;
            if (saturated) saturatedMs_ += elapsedMs;
        }
    }
    // Counts entries into saturation: three clamped updates in a row are one event.
    if (saturated && !lastSaturated_) ++saturationEvents_;
    lastSaturated_ = saturated;
    if (std::isfinite(sampleTime)) lastSampleTime_ = sampleTime;

    const double error = absError > 0 && std::isfinite(absError) ? absError : 0.0;
    const double work = std::isfinite(effort) ? clampTo(effort, 0, 1) : 0.0;
    errors_[index_] = error;
    efforts_[index_] = work;
    index_ = (index_ + 1) % kRingSize;
    fill_ = std::min(fill_ + 1, kRingSize);
    maxError_ = std::max(maxError_, error);
    maxEffort_ = std::max(maxEffort_, work);

    if (calls_ == 0) {
        errorP95_ = percentile(errors_, 0.95);
        errorP99_ = percentile(errors_, 0.99);
        effortP95_ = percentile(efforts_, 0.95);
    }
    calls_ = (calls_ + 1) % kRecomputeEvery;
    publish(stats);
}

// The order statistic at floor((count - 1) x p + 0.5) of the filled part of the ring.
double ServoDiagnostics::percentile(const std::array<double, kRingSize>& ring, double p) {
    if (fill_ == 0) return 0;
    std::copy_n(ring.begin(), fill_, scratch_.begin());
    // With a full ring and p = 0.95, 255 x 0.95 + 0.5 = 242.75, so index 242 is taken; a single
    // entry gives index 0.
    const auto k = static_cast<std::size_t>(std::floor(static_cast<double>(fill_ - 1) * p + 0.5));
    // Reorders its input, hence the copy: the rings must keep their order so that the oldest entry
    // is overwritten next.
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k),
                     scratch_.begin() + static_cast<std::ptrdiff_t>(fill_));
    return scratch_[k];
}

void ServoDiagnostics::publish(RTDirectStats& s) const {
    rt::store(s.phaseErrorP95Samples, errorP95_);
    rt::store(s.phaseErrorP99Samples, errorP99_);
    rt::store(s.phaseErrorMaxSamples, maxError_);
    rt::store(s.controlEffortP95, effortP95_);
    rt::store(s.controlEffortMax, maxEffort_);
    rt::store(s.controlSaturationRatio, observedMs_ > 0 ? clampTo(saturatedMs_ / observedMs_, 0, 1) : 0.0);
    rt::store(s.controlSaturationEvents, saturationEvents_);
    rt::store(s.controlSaturationHoldMs, saturatedMs_);
    rt::store(s.controlObservedMs, observedMs_);
}

void ServoDiagnostics::clear(RTDirectStats* stats) {
    *this = ServoDiagnostics{};
    if (stats != nullptr) publish(*stats);
}

}  // namespace driver::servo
