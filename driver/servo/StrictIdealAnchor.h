#pragma once
// An ideal timeline extrapolated from the real device's references in smoothed-follow mode: it
// advances by the nominal ticks per frame and is pulled gently towards each reference. Its last
// correction, in ppm of the extrapolated span, is a diagnostic of how far the real device strays.

#include <cstdint>

namespace driver::servo {

class StrictIdealAnchor {
public:
    // Reference host time h, sample time s, nominal rate r, real rate scalar k; ticksPerSecond
    // from the host time base.
    void update(std::uint64_t h, double s, double r, double k, double ticksPerSecond);
    void clear();

    bool valid() const { return valid_; }
    std::uint64_t hostTime() const { return host_; }
    double sampleTime() const { return sample_; }
    double correctionPpm() const { return correctionPpm_; }

private:
    std::uint64_t host_ = 0;
    double sample_ = 0;
    bool valid_ = false;
    double carry_ = 0;
    double correctionPpm_ = 0;
};

}  // namespace driver::servo
