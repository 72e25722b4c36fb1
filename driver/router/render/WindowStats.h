#pragma once
// Measurement windows of up to 2048 values and their statistics. Percentiles are found by
// selection (linear time) on a scratch copy, so a window completing on the IO thread costs a few
// microseconds, never a sort.

#include <array>
#include <cstdint>

namespace driver::router {

inline constexpr std::uint32_t kWindowCapacity = 2048;

struct SampleWindow {
    std::array<double, kWindowCapacity> values{};
    std::uint32_t count = 0;
    std::uint64_t startTime = 0;  // host ticks of the first value

    bool full() const { return count >= kWindowCapacity; }
    // Appends while there is room; the first value starts the window.
    void push(double v, std::uint64_t now) {
        if (full()) return;
        if (count == 0) startTime = now;
        values[count++] = v;
    }
    void restart() {
        count = 0;
        startTime = 0;
    }
};

struct WindowResult {
    std::uint32_t n = 0;
    double mean = 0, min = 0, p95 = 0, p99 = 0, max = 0;
};

// How a percentile's rank is rounded: ceil(q n) - 1 for the render windows, trunc(q n) - 1 for
// the host-time latency window. Both are clamped to 0..n-1.
enum class PercentileRank { Ceil, Trunc };
std::uint32_t percentileIndex(std::uint32_t n, std::uint32_t percent, PercentileRank rank);

// Statistics of values[0..count): all of them, or only those above 0 when `includeAll` is clear
// (all results 0 when none remain). `scratch` holds at least `count` values.
WindowResult computeWindowStats(const double* values, std::uint32_t count, bool includeAll, double* scratch,
                                PercentileRank rank = PercentileRank::Ceil);

}  // namespace driver::router
