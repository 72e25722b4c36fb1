#pragma once
// The one clock of both deliverables: host ticks with their timebase (for IO timing), steady
// nanoseconds (deadlines, windows, stamps) and wall-clock milliseconds (only the UI heartbeat).
//
// Real by default. A test or the simulator installs a ManualClock, whose timebase is deliberately
// not 1/1 so that code mixing ticks and nanoseconds shows its fault. This lives in a shared
// library so that the audio server and a plug-in it loads see the same clock.

#include <atomic>
#include <cstdint>

namespace platform {

// nanoseconds = ticks * numer / denom
struct Timebase {
    std::uint32_t numer = 1;
    std::uint32_t denom = 1;
};

std::uint64_t ticksToNanos(std::uint64_t ticks, Timebase tb);
std::uint64_t nanosToTicks(std::uint64_t nanos, Timebase tb);

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t hostTicks() const = 0;
    virtual Timebase timebase() const = 0;
    virtual std::int64_t steadyNanos() const = 0;
    virtual std::int64_t wallMillis() const = 0;
};

// The clock in force for the process.
const Clock& clock();

// Installs `c` as the process clock (nullptr restores the real one). The caller keeps `c` alive
// until it is replaced; install before starting threads that read the clock.
void setClock(const Clock* c);

class RealClock final : public Clock {
public:
    std::uint64_t hostTicks() const override;
    Timebase timebase() const override { return {1, 1}; }
    std::int64_t steadyNanos() const override;
    std::int64_t wallMillis() const override;
};

// A clock that moves only when told to. Host ticks and steady time derive from one nanosecond
// count, so they never disagree; wall time moves with it from its own origin.
class ManualClock final : public Clock {
public:
    static constexpr Timebase kDefaultTimebase{125, 3};

    explicit ManualClock(Timebase tb = kDefaultTimebase, std::int64_t startNanos = 1'000'000'000,
                         std::int64_t wallOriginMillis = 1'700'000'000'000);

    std::uint64_t hostTicks() const override;
    Timebase timebase() const override { return timebase_; }
    std::int64_t steadyNanos() const override { return nanos_.load(std::memory_order_acquire); }
    std::int64_t wallMillis() const override;

    void advanceNanos(std::int64_t delta) { nanos_.fetch_add(delta, std::memory_order_acq_rel); }
    void setNanos(std::int64_t nanos) { nanos_.store(nanos, std::memory_order_release); }
    // Moves the wall clock alone, as a user changing the time of day would.
    void shiftWallMillis(std::int64_t delta) { wallShiftMillis_.fetch_add(delta, std::memory_order_acq_rel); }

private:
    Timebase timebase_;
    std::atomic<std::int64_t> nanos_;
    std::int64_t wallOriginMillis_;
    std::int64_t startNanos_;
    std::atomic<std::int64_t> wallShiftMillis_{0};
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(const Clock& c) : previous_(&clock()) { setClock(&c); }
    ~ScopedClock() { setClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

}  // namespace platform
