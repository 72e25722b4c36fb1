#pragma once
// The kit's default zero time stamps: a timeline anchored at the host time IO started, advancing
// in whole zero-time-stamp periods.
//
// Invariant: period n is issued once the host time has passed the host time returned for period
// n-1 plus one period, and its host time is anchor + n periods (rounded to a tick, never
// accumulated). So the host time returned lags the current host time by less than one period
// however rarely the timeline is asked, and a plug-in that replaces it with a servo's host time
// for the same sample time starts each period from real time.
//
// Threading: Query runs on the server's IO thread only; Start runs while IO is not running (or
// inside a configuration change, while the server holds IO paused). The state is atomic so the
// hand-over between those threads needs no lock.

#include <atomic>
#include <cstdint>

#include "platform/clock/Clock.h"

namespace aspl {

class ZeroTimeline {
public:
    struct Stamp {
        double sampleTime;
        std::uint64_t hostTime;
        std::uint64_t seed;
    };

    // Anchors period 0 at `nowTicks` and starts a new seed (the server drops what it extrapolated
    // from the previous timeline).
    void Start(std::uint64_t nowTicks);

    // The stamp of the latest period begun by `nowTicks`. `periodFrames` >= 1, `sampleRate` > 0.
    Stamp Query(std::uint64_t nowTicks, std::uint32_t periodFrames, double sampleRate, platform::Timebase timebase);

    // Host ticks in `frames` frames at `sampleRate` (fractional).
    static long double TicksForFrames(long double frames, double sampleRate, platform::Timebase timebase);

private:
    std::atomic<std::uint64_t> anchor_{0};
    std::atomic<std::uint64_t> period_{0};
    std::atomic<std::uint64_t> seed_{0};
};

}  // namespace aspl
