#pragma once
// A device's sample clock against host time: from an anchor (host ticks, sample time) it runs at
// nominal rate x (1 + ppm / 1e6). Retuning re-anchors at a sample time on the old line, so the
// line stays continuous where parameters change.

#include "platform/clock/Clock.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace audioserver {

class DeviceClock {
public:
    void start(UInt64 hostTicks, platform::Timebase timebase, double nominalRate, double ppm);
    void retune(double fromSample, double nominalRate, double ppm);

    // Host ticks at which the clock reaches `sample` (at or after the anchor).
    UInt64 hostAt(double sample) const;
    // Samples the clock advances in `nanos` nanoseconds at the current rate.
    double samplesIn(UInt64 nanos) const { return static_cast<double>(nanos) * 1e-9 * actualRate(); }

    double nominalRate() const { return nominal_; }
    double ppm() const { return ppm_; }
    double rateScalar() const { return 1.0 + ppm_ * 1e-6; }
    double actualRate() const { return nominal_ * rateScalar(); }

private:
    void setTicksPerSample();

    platform::Timebase timebase_{1, 1};
    UInt64 anchorHost_ = 0;
    double anchorSample_ = 0;
    double nominal_ = 48000;
    double ppm_ = 0;
    double ticksPerSample_ = 0;
};

}  // namespace audioserver
