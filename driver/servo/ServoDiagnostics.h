#pragma once
// How well the servo holds its phase: rings of the last 256 absolute filtered errors and control
// efforts with their percentiles and maxima, and how much of the observed time the output ratio
// spent clamped. Published into the block on every update; percentiles are recomputed every
// eighth update, on a scratch copy that lives in the object (nothing is allocated).

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/RTDirectStats.h"

namespace driver::servo {

class ServoDiagnostics {
public:
    static constexpr std::size_t kRingSize = 256;
    static constexpr unsigned kRecomputeEvery = 8;

    // sampleTime in the real device's samples at nominal `rate`; absError in frames; effort 0..1.
    void update(RTDirectStats& stats, double sampleTime, double rate, double absError, double effort, bool saturated);

    // Forgets everything; with a block, zeroes the published figures.
    void clear(RTDirectStats* stats);

    double errorP95() const { return errorP95_; }
    double errorP99() const { return errorP99_; }
    double effortP95() const { return effortP95_; }
    double observedMs() const { return observedMs_; }
    double saturatedMs() const { return saturatedMs_; }
    std::uint64_t saturationEvents() const { return saturationEvents_; }
    std::size_t fill() const { return fill_; }

private:
    double percentile(const std::array<double, kRingSize>& ring, double p);
    void publish(RTDirectStats& stats) const;

    std::array<double, kRingSize> errors_{};
    std::array<double, kRingSize> efforts_{};
    std::array<double, kRingSize> scratch_{};
    std::size_t index_ = 0;
    std::size_t fill_ = 0;
    unsigned calls_ = 0;  // modulo kRecomputeEvery
    double maxError_ = 0;
    double maxEffort_ = 0;
    std::uint64_t saturationEvents_ = 0;
    double saturatedMs_ = 0;
    double observedMs_ = 0;
    double lastSampleTime_ = -1;  // -1: unset
    bool lastSaturated_ = false;
    double errorP95_ = 0;
    double errorP99_ = 0;
    double effortP95_ = 0;
};

}  // namespace driver::servo
