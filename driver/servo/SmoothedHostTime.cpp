/*
 * Turns sample times into host times by moving one pair of anchors forward. SyncController calls
 * passThrough or integrate for a stamp and runs applyOffset on the result, so the fixed offset
 * never enters the anchors and cannot add up. For a finite sample time both paths leave the
 * anchors at the stamp just made, which lets one take over from the other.
 */
#include "driver/servo/SmoothedHostTime.h"

#include <cmath>

#include "driver/servo/ServoMath.h"

namespace driver::servo {

void SmoothedHostTime::anchor(std::uint64_t hostTime, double sampleTime) {
    hostAnchor_.store(hostTime, std::memory_order_relaxed);
    sampleAnchor_.store(sampleTime, std::memory_order_relaxed);
    carry_ = 0;
    last_.store(hostTime, std::memory_order_relaxed);
}

std::uint64_t SmoothedHostTime::passThrough(std::uint64_t kitHostTime, double sampleTime) {
    if (std::isfinite(sampleTime)) anchor(kitHostTime, sampleTime);
    return kitHostTime;
}

std::uint64_t SmoothedHostTime::integrate(double sampleTime, std::uint64_t kitHostTime, double ticksPerFrame,
                                          double ratio) {
    if (!std::isfinite(sampleTime)) return kitHostTime;
    const double sampleAnchor = sampleAnchor_.load(std::memory_order_relaxed);
    if (sampleAnchor < 0 || sampleTime < sampleAnchor) {
        anchor(kitHostTime, sampleTime);
        return kitHostTime;
    }
    std::uint64_t host = hostAnchor_.load(std::memory_order_relaxed);
    if (sampleTime != sampleAnchor) {
        // At 500 ticks per frame and ratio 1.0001, 512 frames give 255974.40 ticks: 255974 are
        // added and 0.40 is carried, so the next equal span adds 255975.
        double ticks = (sampleTime - sampleAnchor) * ticksPerFrame / ratio;
        if (!std::isfinite(ticks)) {
            ticks = 0;
            carry_ = 0;
        } else if (std::isfinite(carry_) && std::fabs(carry_) <= kMaxCarryTicks) {
            ticks += carry_;
        }
        const double whole = std::round(ticks);
        const double rest = ticks - whole;
        carry_ = std::isfinite(rest) && std::fabs(rest) <= kMaxCarryTicks ? rest : 0;
        host = addWholeTicks(host, whole);
        hostAnchor_.store(host, std::memory_order_relaxed);
        sampleAnchor_.store(sampleTime, std::memory_order_relaxed);
    }
    last_.store(host, std::memory_order_relaxed);
    return host;
}

std::uint64_t SmoothedHostTime::applyOffset(std::uint64_t hostTime, double offsetFrames, double ticksPerFrame) {
    if (!std::isfinite(offsetFrames) || offsetFrames == 0) return hostTime;
    // Rounding the absolute value keeps it at or above 0, so the negation below cannot overflow.
    const std::int64_t magnitude = roundToI64(std::fabs(offsetFrames) * ticksPerFrame);
    return shiftTicks(hostTime, offsetFrames > 0 ? magnitude : -magnitude);
}

void SmoothedHostTime::stepEarlier(std::int64_t ticks) {
    const std::int64_t back = ticks == INT64_MIN ? INT64_MAX : -ticks;
    hostAnchor_.store(shiftTicks(hostAnchor_.load(std::memory_order_relaxed), back), std::memory_order_relaxed);
    // SyncController::phaseSeconds measures from this value, so it has to move with the anchor for
    // a step to show in the phase before the next stamp.
    last_.store(shiftTicks(last_.load(std::memory_order_relaxed), back), std::memory_order_relaxed);
}

}  // namespace driver::servo
