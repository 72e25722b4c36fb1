/*
 * Maps sample positions to host time along a straight line from an anchor.
 */
#include "audioserver/model/DeviceClock.h"

#include <cmath>

namespace audioserver {

void DeviceClock::start(UInt64 hostTicks, platform::Timebase timebase, double nominalRate, double ppm) {
    timebase_ = timebase;
    anchorHost_ = hostTicks;
    anchorSample_ = 0;
    nominal_ = nominalRate;
    ppm_ = ppm;
    setTicksPerSample();
}

void DeviceClock::retune(double fromSample, double nominalRate, double ppm) {
    // Must come first: hostAt() still needs the old anchor and slope, which keeps the line
    // continuous.
    anchorHost_ = hostAt(fromSample);
    anchorSample_ = fromSample;
    nominal_ = nominalRate;
    ppm_ = ppm;
    setTicksPerSample();
}

UInt64 DeviceClock::hostAt(double sample) const {
    const double delta = (sample - anchorSample_) * ticksPerSample_;
    if (delta <= 0) return anchorHost_;
    return anchorHost_ + static_cast<UInt64>(std::llround(delta));
}

void DeviceClock::setTicksPerSample() {
    const double nanosPerSample = 1e9 / actualRate();
    // At 48000 samples per second and a 1/1 timebase this is about 20833.33. A zero numer gives 0,
    // and hostAt() then returns the anchor.
    ticksPerSample_ = timebase_.numer ? nanosPerSample * timebase_.denom / timebase_.numer : 0.0;
}

}  // namespace audioserver
