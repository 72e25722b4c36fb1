/*
 * Turns elapsed host ticks into a fraction of the buffer period and folds it into an atomic peak
 * and running average.
 */
#include "driver/router/render/LoadAccounting.h"

#include <cmath>

namespace driver::router {

namespace {
float runningAverage(float average, float x) { return std::fma(average, 0.95f, x * 0.05f); }
}  // namespace

void recordLoadSample(LoadPair& pair, float x) {
    if (!(x == 0.0f || (x > 0.0f && std::isfinite(x)))) return;
    float peak = pair.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop also ends once another thread has stored x or
    // more.
    while (x > peak && !pair.peak.compare_exchange_weak(peak, x, std::memory_order_relaxed)) {
    }
    pair.avg.store(runningAverage(pair.avg.load(std::memory_order_relaxed), x), std::memory_order_relaxed);
}

void recordLoadTicks(LoadPair& pair, std::uint64_t elapsedTicks, std::uint32_t frames, double rate,
                     platform::Timebase timebase) {
    if (frames == 0 || !(rate > 1.0) || timebase.numer == 0 || timebase.denom == 0) return;
    const double periodNs = static_cast<double>(frames) / rate * 1e9;
    const double elapsedNs = static_cast<double>(elapsedTicks) * timebase.numer / timebase.denom;
    // 512 frames at 48000 Hz last about 10.67 ms, so 2.67 ms of work records 0.25.
    recordLoadSample(pair, static_cast<float>(elapsedNs / periodNs));
}

}  // namespace driver::router
