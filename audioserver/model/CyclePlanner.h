#pragma once
// Plans a device's IO cycles: when each one wakes and which samples it covers. The device clock
// sets the boundaries (one buffer of frames apart in sample time); the drift model sets the
// clock's ppm (constant, stepped from outside, or wandering as a bounded seeded random walk);
// wake-ups come late by a seeded jitter; a gap (asked for, or drawn at random) skips whole
// buffers, so sample time jumps as it does when a device misses its deadline.
//
// A cycle's wake time is fixed when the previous cycle ends (the clock reaches its first sample
// then); what the cycle covers (frames, rate, drift) is taken when it begins, so a change made
// between two cycles applies to the very next one. The planner belongs to the one thread that runs
// the device's cycles.

#include "audioserver/model/DeviceClock.h"
#include "audioserver/model/Random.h"

namespace audioserver {

struct TimingSpec {
    double ppm = 0;                   // constant offset of the sample clock
    double wanderRangePpm = 0;        // the random walk stays within +-range around ppm
    double wanderPpmPerSecond = 0;    // largest step of the walk per second of audio
    double jitterMicros = 0;          // wake-ups come up to this late
    double gapProbability = 0;        // chance per cycle of a random gap
    double gapMillis = 0;             // length of a random gap
};

// What the device says when a cycle begins.
struct CycleInputs {
    double nominalRate = 48000;
    UInt32 frames = 512;
    double basePpm = 0;
};

struct Cycle {
    UInt64 wakeHostTime = 0;      // when the cycle runs
    UInt64 boundaryHostTime = 0;  // when the clock reached its first sample
    double sampleTime = 0;        // its first sample
    UInt32 frames = 0;
    double rateScalar = 1;
};

class CyclePlanner {
public:
    CyclePlanner(const TimingSpec& spec, std::uint64_t seed) : spec_(spec), random_(seed) {}

    // The first cycle's boundary is sample 0 at `hostTicks`.
    void start(UInt64 hostTicks, platform::Timebase timebase, const CycleInputs& in);
    // The current cycle begins: its frames, rate and drift.
    void begin(const CycleInputs& in);
    // Plans the next cycle's boundary and wake time after the current one; `gapNanos` of missed
    // time (asked for, plus any random gap) skips whole buffers.
    void advance(UInt64 gapNanos);

    const Cycle& current() const { return cycle_; }
    const DeviceClock& clock() const { return clock_; }
    double ppm() const { return clock_.ppm(); }

private:
    double drawJitterTicks(platform::Timebase timebase);

    TimingSpec spec_;
    Random random_;
    DeviceClock clock_;
    platform::Timebase timebase_{1, 1};
    double wander_ = 0;
    Cycle cycle_;
};

}  // namespace audioserver
