#pragma once
// Numeric helpers of the clock servo. Inputs come from a block another process writes, so any of
// them may be NaN, infinite or huge; these helpers are where such values stop. Nothing here
// allocates or blocks (the servo runs on the audio server's IO thread).

#include <cmath>
#include <cstdint>
#include <limits>

namespace driver::servo {

// v when finite, else `fallback`.
inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// True for finite v with lo < v < hi (NaN fails every comparison).
inline bool strictlyBetween(double v, double lo, double hi) { return v > lo && v < hi; }

// Plain clamp for values known to be finite.
inline double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x modulo n in [0, n), for n > 0.
inline double positiveModulo(double x, double n) {
    double r = std::fmod(x, n);
    if (r < 0) r += n;
    return r >= n ? 0.0 : r;
}

// The offset from `position` to the nearest point that lies at `target` modulo n: the multiple
// of n nearest to (position - target), plus target, minus position. Lies within [-n/2, n/2].
inline double offsetToTarget(double target, double position, double n) { return std::remainder(target - position, n); }

// Rounds and saturates; NaN gives 0.
inline std::int64_t roundToI64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(v));
}

inline std::int32_t roundToI32(double v) {
    const std::int64_t r = roundToI64(v);
    if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

inline std::uint32_t roundToU32(double v) {
    const std::int64_t r = roundToI64(v);
    if (r <= 0) return 0;
    if (r > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// a - b as a signed count of ticks (host times are never 2^63 ticks apart).
inline std::int64_t signedDifference(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }

// t moved later by `delta` ticks (earlier when negative), saturating at 0 and at the largest value.
inline std::uint64_t shiftTicks(std::uint64_t t, std::int64_t delta) {
    if (delta >= 0) {
        const auto d = static_cast<std::uint64_t>(delta);
        return t > std::numeric_limits<std::uint64_t>::max() - d ? std::numeric_limits<std::uint64_t>::max() : t + d;
    }
    const std::uint64_t d = delta == std::numeric_limits<std::int64_t>::min()
                                ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1u
                                : static_cast<std::uint64_t>(-delta);
    return t > d ? t - d : 0;
}

// t plus a non-negative whole number of ticks held in a double, saturating.
inline std::uint64_t addWholeTicks(std::uint64_t t, double whole) {
    if (!(whole > 0)) return t;
    const double room = static_cast<double>(std::numeric_limits<std::uint64_t>::max() - t);
    if (whole >= room) return std::numeric_limits<std::uint64_t>::max();
    return t + static_cast<std::uint64_t>(whole);
}

inline int signOf(double v) { return (v > 0) - (v < 0); }

}  // namespace driver::servo
