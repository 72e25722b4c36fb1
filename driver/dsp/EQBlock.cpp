#include "driver/dsp/EQBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/dsp/EQWavefront.h"

namespace driver {
namespace {

constexpr std::uint32_t kBands = DriverDSPEQBlock::kBandCount;
using Taps = DriverDSPEQBlock::Taps;

// Channels c and c+1 of one frame in the two lanes of one register: the pair runs through the
// filters together at the cost of one channel.
using Pair = float __attribute__((vector_size(8)));

inline float loadFrame(const float* p, float) { return *p; }
inline Pair loadFrame(const float* p, Pair) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeFrame(float* p, float v) { *p = v; }
inline void storeFrame(float* p, Pair v) { std::memcpy(p, &v, sizeof v); }

inline float lane(float v, int) { return v; }
inline float lane(Pair v, int i) { return v[i]; }

// Filter state layout: per channel, per band, s1 then s2.
inline float* channelState(float* state, std::uint32_t channel) { return state + std::size_t{channel} * kBands * 2; }

// The seven bands in series over `frames` frames, one lane per channel. Every band is the plain
// transposed direct form II, evaluated in the same order as
//   y = b0*x + s1;  s1 = b1*x - a1*y + s2;  s2 = b2*x - a2*y
// so the output equals a band-by-band run bit for bit. Why it is fast: each band's
// recursion (y -> s1 -> next y) is a dependency chain of its own; running all bands per frame
// lets the CPU overlap band k of frame n+1 with band k+1 of frame n instead of waiting out one
// band's chain over the whole buffer before starting the next.
template <class V>
void runBands(float* p, std::uint32_t frames, std::uint32_t stride, const std::array<Taps, kBands>& taps,
              V (&s1)[kBands], V (&s2)[kBands]) {
    V b0[kBands], b1[kBands], b2[kBands], a1[kBands], a2[kBands];
    for (std::uint32_t b = 0; b < kBands; ++b) {
        b0[b] = V{} + taps[b].b0;
        b1[b] = V{} + taps[b].b1;
        b2[b] = V{} + taps[b].b2;
        a1[b] = V{} + taps[b].a1;
        a2[b] = V{} + taps[b].a2;
    }
    for (std::uint32_t i = 0; i < frames; ++i, p += stride) {
        V x = loadFrame(p, V{});
#pragma GCC unroll 7
        for (std::uint32_t b = 0; b < kBands; ++b) {
            const V y = b0[b] * x + s1[b];
            s1[b] = b1[b] * x - a1[b] * y + s2[b];
            s2[b] = b2[b] * x - a2[b] * y;
            x = y;
        }
        storeFrame(p, x);
    }
}

// Writes one channel's states back; a state that has become non-finite (an infinite or NaN
// sample went through) is cleared instead, so the channel plays again from the next block.
template <class V>
void storeChannel(float* st, const V (&s1)[kBands], const V (&s2)[kBands], int laneIndex) {
    float nonFinite = 0.0f;  // x - x is 0 for finite x and NaN otherwise
    for (std::uint32_t b = 0; b < kBands; ++b)
        nonFinite += (lane(s1[b], laneIndex) - lane(s1[b], laneIndex)) + (lane(s2[b], laneIndex) - lane(s2[b], laneIndex));
    const bool finite = nonFinite == 0.0f;
    for (std::uint32_t b = 0; b < kBands; ++b) {
        st[b * 2] = finite ? lane(s1[b], laneIndex) : 0.0f;
        st[b * 2 + 1] = finite ? lane(s2[b], laneIndex) : 0.0f;
    }
}

// Channels `first` and `first + 1` together.
void runPair(float* buffer, std::uint32_t frames, std::uint32_t stride, std::uint32_t first,
             const std::array<Taps, kBands>& taps, float* state) {
    float* left = channelState(state, first);
    float* right = channelState(state, first + 1);
    Pair s1[kBands], s2[kBands];
    for (std::uint32_t b = 0; b < kBands; ++b) {
        s1[b] = Pair{left[b * 2], right[b * 2]};
        s2[b] = Pair{left[b * 2 + 1], right[b * 2 + 1]};
    }
    runBands(buffer + first, frames, stride, taps, s1, s2);
    storeChannel(left, s1, s2, 0);
    storeChannel(right, s1, s2, 1);
}

void runSingle(float* buffer, std::uint32_t frames, std::uint32_t stride, std::uint32_t channel,
               const std::array<Taps, kBands>& taps, float* state) {
    float* st = channelState(state, channel);
    float s1[kBands], s2[kBands];
    for (std::uint32_t b = 0; b < kBands; ++b) {
        s1[b] = st[b * 2];
        s2[b] = st[b * 2 + 1];
    }
    runBands(buffer + channel, frames, stride, taps, s1, s2);
    storeChannel(st, s1, s2, 0);
}

void runPairWide(float* buffer, std::uint32_t frames, std::uint32_t stride, std::uint32_t first,
                 const std::array<Taps, kBands>& taps, float* state) {
    float* left = channelState(state, first);
    float* right = channelState(state, first + 1);
    float w1[dsp::kWaveLanes] = {}, w2[dsp::kWaveLanes] = {};
    for (std::uint32_t b = 0; b < kBands; ++b) {
        w1[2 * b] = left[b * 2];
        w1[2 * b + 1] = right[b * 2];
        w2[2 * b] = left[b * 2 + 1];
        w2[2 * b + 1] = right[b * 2 + 1];
    }
    dsp::runEQWavefront(buffer + first, frames, stride, taps.data(), w1, w2);
    Pair s1[kBands], s2[kBands];
    for (std::uint32_t b = 0; b < kBands; ++b) {
        s1[b] = Pair{w1[2 * b], w1[2 * b + 1]};
        s2[b] = Pair{w2[2 * b], w2[2 * b + 1]};
    }
    storeChannel(left, s1, s2, 0);
    storeChannel(right, s1, s2, 1);
}

}  // namespace

DriverDSPEQBlock::DriverDSPEQBlock() : state_(std::size_t{2} * kBands * 2, 0.0f) {
    for (auto& g : gainDb_) g.store(0.0f, std::memory_order_relaxed);
    recomputeAll();
    dirty_.store(true, std::memory_order_relaxed);
}

void DriverDSPEQBlock::prepare(double sampleRate, std::uint32_t channels, std::uint32_t /*maxFrames*/) {
    sampleRate_ = sampleRate;
    channels_ = channels;
    state_.assign(std::size_t{channels} * kBands * 2, 0.0f);
    dirty_.store(false, std::memory_order_relaxed);
    recomputeAll();
}

void DriverDSPEQBlock::reset() { std::fill(state_.begin(), state_.end(), 0.0f); }

void DriverDSPEQBlock::setBandGainDb(std::uint32_t band, float gainDb) {
    if (band >= kBandCount) return;
    gainDb_[band].store(rt::clampEqGainDb(gainDb), std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_release);
}

float DriverDSPEQBlock::bandGainDb(std::uint32_t band) const {
    return band < kBandCount ? gainDb_[band].load(std::memory_order_relaxed) : 0.0f;
}

void DriverDSPEQBlock::updateCoefficients() {
    if (!dirty_.exchange(false, std::memory_order_acquire)) return;
    for (std::uint32_t b = 0; b < kBandCount; ++b) {
        const double gain = gainDb_[b].load(std::memory_order_relaxed);
        if (std::fabs(gain - bands_[b].appliedGainDb) > kRecomputeThresholdDb) recompute(b, gain);
    }
}

void DriverDSPEQBlock::recomputeAll() {
    for (std::uint32_t b = 0; b < kBandCount; ++b) recompute(b, gainDb_[b].load(std::memory_order_relaxed));
}

void DriverDSPEQBlock::recompute(std::uint32_t band, double gainDb) {
    Band& bd = bands_[band];
    bd.coeffs = dsp::designBand(dsp::kEQBands[band], gainDb, sampleRate_);
    bd.taps = {static_cast<float>(bd.coeffs.b0), static_cast<float>(bd.coeffs.b1), static_cast<float>(bd.coeffs.b2),
               static_cast<float>(bd.coeffs.a1), static_cast<float>(bd.coeffs.a2)};
    bd.appliedGainDb = gainDb;
    ++recomputations_;
}

void DriverDSPEQBlock::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    if (!isEnabled() || interleaved == nullptr || frames == 0 || channels == 0) return;
    if (dirty_.load(std::memory_order_relaxed)) updateCoefficients();

    std::array<Taps, kBands> taps;
    for (std::uint32_t b = 0; b < kBands; ++b) taps[b] = bands_[b].taps;

    const std::uint32_t active = std::min(channels_, channels);
    std::uint32_t c = 0;
    const auto pair = kernel_ == Kernel::Wide ? runPairWide : runPair;
    for (; c + 1 < active; c += 2) pair(interleaved, frames, channels, c, taps, state_.data());
    if (c < active) runSingle(interleaved, frames, channels, c, taps, state_.data());
}

}  // namespace driver
