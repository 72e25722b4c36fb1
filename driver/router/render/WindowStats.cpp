/*
 * Reduces a window of measurements to count, mean, extremes and two percentiles.
 * computeWindowStats copies the accepted values to scratch while summing them, then selects at the
 * positions percentileIndex gives. Scratch ends up reordered.
 */
#include "driver/router/render/WindowStats.h"

#include <algorithm>

namespace driver::router {

std::uint32_t percentileIndex(std::uint32_t n, std::uint32_t percent, PercentileRank rank) {
    if (n == 0) return 0;
    // Integer arithmetic: 0.95 * 20 must give exactly 19.
    const std::uint64_t scaled = std::uint64_t{percent} * n;
    // For 30 values at 95 percent, Ceil gives position 29 and index 28, Trunc 28 and 27.
    const std::uint64_t position = rank == PercentileRank::Ceil ? (scaled + 99) / 100 : scaled / 100;
    const std::uint64_t index = position == 0 ? 0 : position - 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(index, n - 1));
}

WindowResult computeWindowStats(const double* values, std::uint32_t count, bool includeAll, double* scratch,
                                PercentileRank rank) {
    WindowResult r;
    std::uint32_t n = 0;
    double sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double v = values[i];
        // Written as a negation so that NaN is dropped too, which v <= 0 would let through.
        if (!includeAll && !(v > 0)) continue;
        if (n == 0) {
            r.min = r.max = v;
        } else {
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
        sum += v;
        scratch[n++] = v;
    }
    if (n == 0) return WindowResult{};
    r.n = n;
    r.mean = sum / n;
    const std::uint32_t i95 = percentileIndex(n, 95, rank);
    // The max keeps i99 from falling below i95, where the second selection's range begins.
    const std::uint32_t i99 = std::max(i95, percentileIndex(n, 99, rank));
    std::nth_element(scratch, scratch + i95, scratch + n);
    r.p95 = scratch[i95];
    // Everything above i95 is not smaller than p95, so p99 is selected among those alone.
    std::nth_element(scratch + i95, scratch + i99, scratch + n);
    r.p99 = scratch[i99];
    return r;
}

}  // namespace driver::router
