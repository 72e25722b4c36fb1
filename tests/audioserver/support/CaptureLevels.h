#pragma once
// Steady levels of what a real output played, as a listener at its capture would measure them.

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <numeric>
#include <vector>

#include "audioserver/capture/MemoryCaptureRing.h"

namespace testsupport {

// Levels (dB RMS over both channels) of consecutive windows of what a real output played.
// A window is 4800 frames, a whole number of periods of a 1 kHz tone at 48 kHz, so its level does
// not depend on where it starts.
class WindowLevels {
public:
    static constexpr std::size_t kWindowFrames = 4800;

    explicit WindowLevels(audioserver::MemoryCaptureRing& ring) : ring_(ring) {}

    std::vector<double> take() {
        const std::vector<float> samples = ring_.takeFrames();
        const UInt32 channels = ring_.channels();
        std::vector<double> levels;
        for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
            for (UInt32 c = 0; c < std::min<UInt32>(channels, 2); ++c) sum_ += double(samples[i + c]) * samples[i + c];
            if (++frames_ == kWindowFrames) {
                levels.push_back(10 * std::log10(std::max(sum_ / (2.0 * kWindowFrames), 1e-30)));
                sum_ = 0;
                frames_ = 0;
            }
        }
        return levels;
    }

private:
    audioserver::MemoryCaptureRing& ring_;
    double sum_ = 0;
    std::size_t frames_ = 0;
};

// The level once four windows in a row agree within 0.02 dB and `accept` it; NaN when that does
// not happen within `steps` calls of `step100ms` (each moves the machine on by 100 ms).
inline double steadyLevel(WindowLevels& windows, const std::function<bool(double)>& accept,
                          const std::function<void()>& step100ms, int steps = 100) {
    std::deque<double> recent;
    for (int i = 0; i < steps; ++i) {
        step100ms();
        for (const double level : windows.take()) {
            recent.push_back(level);
            if (recent.size() > 4) recent.pop_front();
            if (recent.size() < 4) continue;
            const auto bounds = std::minmax_element(recent.begin(), recent.end());
            const double mean = std::accumulate(recent.begin(), recent.end(), 0.0) / 4;
            if (*bounds.second - *bounds.first < 0.02 && accept(mean)) return mean;
        }
    }
    return NAN;
}

}  // namespace testsupport
