#pragma once
// Test signals for the signal-chain tests: interleaved buffers, sines and seeded noise.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace dsptest {

// `frames` x `channels` samples of seeded noise in -amplitude..amplitude.
inline std::vector<float> noise(std::uint32_t frames, std::uint32_t channels, float amplitude, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(std::size_t{frames} * channels);
    for (float& v : out) v = dist(gen);
    return out;
}

// The same sine on every channel, starting at phase `startFrame`.
inline std::vector<float> sine(std::uint32_t frames, std::uint32_t channels, double hz, double rate, float amplitude,
                               std::uint64_t startFrame = 0) {
    std::vector<float> out(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(startFrame + i) / rate;
        const float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
        for (std::uint32_t c = 0; c < channels; ++c) out[std::size_t{i} * channels + c] = v;
    }
    return out;
}

// Peak of |x| over channel `channel` of an interleaved buffer.
inline float channelPeak(const std::vector<float>& buf, std::uint32_t channels, std::uint32_t channel) {
    float peak = 0.0f;
    for (std::size_t i = channel; i < buf.size(); i += channels) peak = std::max(peak, std::fabs(buf[i]));
    return peak;
}

}  // namespace dsptest
