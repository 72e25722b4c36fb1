/*
 * Supplies the process-wide clock and the conversions between ticks and nanoseconds. Readers go
 * through clock(), which returns the installed clock or, when there is none, the real one.
 */
#include "platform/clock/Clock.h"

#include <time.h>

namespace platform {
namespace {

__extension__ using u128 = unsigned __int128;

std::int64_t readNanos(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Built on first use, so it also works during static initialisation.
const RealClock& realClock() {
    static const RealClock instance;
    return instance;
}

std::atomic<const Clock*> current{nullptr};

}  // namespace

std::uint64_t ticksToNanos(std::uint64_t ticks, Timebase tb) {
    if (tb.denom == 0) return 0;
    // The 128-bit product cannot overflow; the division drops the fraction. At 125/3, 3 ticks give
    // 125 ns and 2 ticks give 83.
    return static_cast<std::uint64_t>(static_cast<u128>(ticks) * tb.numer / tb.denom);
}

std::uint64_t nanosToTicks(std::uint64_t nanos, Timebase tb) {
    if (tb.numer == 0) return 0;
    return static_cast<std::uint64_t>(static_cast<u128>(nanos) * tb.denom / tb.numer);
}

const Clock& clock() {
    const Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

void setClock(const Clock* c) { current.store(c, std::memory_order_release); }

// Ticks are plain nanoseconds here, which is what the 1/1 timebase states.
std::uint64_t RealClock::hostTicks() const { return static_cast<std::uint64_t>(readNanos(CLOCK_MONOTONIC_RAW)); }
std::int64_t RealClock::steadyNanos() const { return readNanos(CLOCK_MONOTONIC); }
std::int64_t RealClock::wallMillis() const { return readNanos(CLOCK_REALTIME) / 1'000'000; }

ManualClock::ManualClock(Timebase tb, std::int64_t startNanos, std::int64_t wallOriginMillis)
    : timebase_(tb), nanos_(startNanos), wallOriginMillis_(wallOriginMillis), startNanos_(startNanos) {}

std::uint64_t ManualClock::hostTicks() const {
    const std::int64_t ns = steadyNanos();
    // Negative time is clamped, as the cast would turn it into a huge tick count.
    return nanosToTicks(ns < 0 ? 0 : static_cast<std::uint64_t>(ns), timebase_);
}

std::int64_t ManualClock::wallMillis() const {
    // Starting from the defaults, an advance of 2,500,000 ns adds 2 ms.
    return wallOriginMillis_ + (steadyNanos() - startNanos_) / 1'000'000 +
           wallShiftMillis_.load(std::memory_order_acquire);
}

}  // namespace platform
