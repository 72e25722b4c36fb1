/*
 * Turns the current host time into the stamp of the latest period begun, counted from an anchor.
 * Start resets the anchor and period and raises the seed; Query advances the period and computes
 * its host time from the anchor afresh.
 */
#include "platform/aspl/ZeroTimeline.h"

#include <cmath>

namespace aspl {

long double ZeroTimeline::TicksForFrames(long double frames, double sampleRate, platform::Timebase timebase) {
    // ticks = seconds * 1e9 * denom / numer
    const long double numer = timebase.numer == 0 ? 1.0L : static_cast<long double>(timebase.numer);
    const long double denom = timebase.denom == 0 ? 1.0L : static_cast<long double>(timebase.denom);
    return frames / static_cast<long double>(sampleRate) * 1e9L * denom / numer;
}

void ZeroTimeline::Start(std::uint64_t nowTicks) {
    anchor_.store(nowTicks, std::memory_order_relaxed);
    period_.store(0, std::memory_order_relaxed);
    // The release here pairs with the acquire in Query: whoever sees the new seed also sees the
    // new anchor and period.
    seed_.fetch_add(1, std::memory_order_release);
}

ZeroTimeline::Stamp ZeroTimeline::Query(std::uint64_t nowTicks, std::uint32_t periodFrames, double sampleRate,
                                        platform::Timebase timebase) {
    const std::uint64_t seed = seed_.load(std::memory_order_acquire);
    const std::uint64_t anchor = anchor_.load(std::memory_order_relaxed);
    std::uint64_t n = period_.load(std::memory_order_relaxed);
    const long double ticksPerPeriod = TicksForFrames(periodFrames, sampleRate, timebase);
    auto hostTimeOf = [&](std::uint64_t k) {
        return anchor + static_cast<std::uint64_t>(std::llroundl(static_cast<long double>(k) * ticksPerPeriod));
    };
    // The first test keeps nowTicks - anchor from wrapping below zero; the second rules out a
    // division by zero and an endless search.
    if (nowTicks > anchor && ticksPerPeriod > 0 && nowTicks >= hostTimeOf(n + 1)) {
        // Jump straight to the latest period begun: however long the gap, no period is late.
        auto k = static_cast<std::uint64_t>(static_cast<long double>(nowTicks - anchor) / ticksPerPeriod);
        while (k > n && hostTimeOf(k) > nowTicks) --k;  // rounding can put the boundary a tick late
        while (hostTimeOf(k + 1) <= nowTicks) ++k;
        // With 512 frames at 48000 and timebase 125/3 a period is 256000 ticks, so 600000 ticks
        // after the anchor n is 2 and the sample time 1024.
        n = k;
        period_.store(n, std::memory_order_relaxed);
    }
    return {static_cast<double>(n) * periodFrames, hostTimeOf(n), seed};
}

}  // namespace aspl
