#pragma once
// Load figures of the IO side: a peak that only rises and a 0.95/0.05 running average, both
// atomics because the IO threads feed them and the control thread publishes them. Loads are
// fractions of the buffer period.

#include <atomic>
#include <cstdint>

#include "platform/clock/Clock.h"

namespace driver::router {

struct LoadPair {
    std::atomic<float> peak{0.0f};
    std::atomic<float> avg{0.0f};

    void clear() {
        peak.store(0.0f, std::memory_order_relaxed);
        avg.store(0.0f, std::memory_order_relaxed);
    }
};

// Takes x when it is 0 or a positive finite number; anything else is ignored.
void recordLoadSample(LoadPair& pair, float x);

// elapsed host ticks over one buffer period of `frames` at `rate`; nothing when the period or the
// timebase is unknown.
void recordLoadTicks(LoadPair& pair, std::uint64_t elapsedTicks, std::uint32_t frames, double rate,
                     platform::Timebase timebase);

}  // namespace driver::router
