/*
 * Plans cycles one at a time: start() anchors the clock at sample 0, begin() fixes what the
 * current cycle covers, and advance() derives the next from it. advance() steps by the frames last
 * set, so begin() has to come first.
 */
#include "audioserver/model/CyclePlanner.h"

#include <algorithm>
#include <cmath>

namespace audioserver {

void CyclePlanner::start(UInt64 hostTicks, platform::Timebase timebase, const CycleInputs& in) {
    timebase_ = timebase;
    wander_ = 0;
    clock_.start(hostTicks, timebase, in.nominalRate, in.basePpm);
    cycle_.sampleTime = 0;
    cycle_.frames = std::max<UInt32>(in.frames, 1);
    cycle_.boundaryHostTime = hostTicks;
    cycle_.wakeHostTime = hostTicks + static_cast<UInt64>(drawJitterTicks(timebase));
    cycle_.rateScalar = clock_.rateScalar();
}

// A draw of 0.5 with 10 microseconds of jitter is 5000 ns, which a 125/3 timebase turns into 120
// ticks.
double CyclePlanner::drawJitterTicks(platform::Timebase timebase) {
    if (spec_.jitterMicros <= 0 || timebase.numer == 0) return 0;
    const double nanos = random_.uniform() * spec_.jitterMicros * 1e3;
    return std::floor(nanos * timebase.denom / timebase.numer);
}

void CyclePlanner::begin(const CycleInputs& in) {
    if (spec_.wanderRangePpm > 0 && spec_.wanderPpmPerSecond > 0) {
        const double seconds = cycle_.frames / clock_.actualRate();
        wander_ += random_.symmetric() * spec_.wanderPpmPerSecond * seconds;
        wander_ = std::clamp(wander_, -spec_.wanderRangePpm, spec_.wanderRangePpm);
    }
    const double ppm = in.basePpm + wander_;
    // Retuning at the cycle's own first sample leaves its planned boundary in place; only later
    // samples move.
    if (ppm != clock_.ppm() || in.nominalRate != clock_.nominalRate())
        clock_.retune(cycle_.sampleTime, in.nominalRate, ppm);
    cycle_.frames = std::max<UInt32>(in.frames, 1);
    cycle_.rateScalar = clock_.rateScalar();
}

void CyclePlanner::advance(UInt64 gapNanos) {
    double next = cycle_.sampleTime + cycle_.frames;
    if (spec_.gapProbability > 0 && random_.uniform() < spec_.gapProbability)
        gapNanos += static_cast<UInt64>(spec_.gapMillis * 1e6);
    // Rounds up to whole buffers: a gap of 600 samples with 512-frame buffers skips 1024.
    if (gapNanos > 0) next += std::ceil(clock_.samplesIn(gapNanos) / cycle_.frames) * cycle_.frames;

    const UInt64 previousWake = cycle_.wakeHostTime;
    cycle_.sampleTime = next;
    cycle_.boundaryHostTime = clock_.hostAt(next);
    // A small jitter draw after a large one could otherwise put this wake before the previous one.
    cycle_.wakeHostTime =
        std::max(previousWake, cycle_.boundaryHostTime + static_cast<UInt64>(drawJitterTicks(timebase_)));
}

}  // namespace audioserver
