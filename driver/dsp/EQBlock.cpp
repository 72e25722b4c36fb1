#include "driver/dsp/EQBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

inline bool laneFinite(float v, int) { return v == 0.0f; }
inline bool laneFinite(Pair v, int lane) { return v[lane] == 0.0f; }

// The seven bands in series over `frames` frames, one lane per channel. Every band is the plain
// transposed direct form II, evaluated in the same order as
//   y = b0*x + s1;  s1 = b1*x - a1*y + s2;  s2 = b2*x - a2*y
// so the output equals a band-by-band run to the last bit. Why it is fast: each band's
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

// Runs `lanes` adjacent channels starting at `first` (V holds one lane per channel), loading
// and storing their states around the run. A state that has become non-finite (an infinite or
// NaN sample went through) is cleared, so the next block plays again.
template <class V, int lanes>
void runChannels(float* buffer, std::uint32_t frames, std::uint32_t stride, std::uint32_t first,
                 const std::array<Taps, kBands>& taps, float* state) {
    V s1[kBands], s2[kBands];
    for (std::uint32_t b = 0; b < kBands; ++b)
        for (int lane = 0; lane < lanes; ++lane) {
            const float* st = state + (first + static_cast<std::uint32_t>(lane)) * kBands * 2 + b * 2;
            if constexpr (lanes == 1) {
                s1[b] = st[0];
                s2[b] = st[1];
            } else {
                s1[b][lane] = st[0];
                s2[b][lane] = st[1];
            }
        }

    runBands(buffer + first, frames, stride, taps, s1, s2);

    V nonFinite = V{};  // x - x is 0 for finite x and NaN otherwise
    for (std::uint32_t b = 0; b < kBands; ++b) nonFinite += (s1[b] - s1[b]) + (s2[b] - s2[b]);
    for (int lane = 0; lane < lanes; ++lane) {
        float* st = state + (first + static_cast<std::uint32_t>(lane)) * kBands * 2;
        const bool finite = laneFinite(nonFinite, lane);
        for (std::uint32_t b = 0; b < kBands; ++b) {
            if constexpr (lanes == 1) {
                st[b * 2] = finite ? s1[b] : 0.0f;
                st[b * 2 + 1] = finite ? s2[b] : 0.0f;
            } else {
                st[b * 2] = finite ? s1[b][lane] : 0.0f;
                st[b * 2 + 1] = finite ? s2[b][lane] : 0.0f;
            }
        }
    }
}

float sanitizeGainDb(float gainDb) {
    if (!std::isfinite(gainDb)) return 0.0f;
    return std::clamp(gainDb, DriverDSPEQBlock::kMinGainDb, DriverDSPEQBlock::kMaxGainDb);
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
    gainDb_[band].store(sanitizeGainDb(gainDb), std::memory_order_relaxed);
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
    for (; c + 1 < active; c += 2) runChannels<Pair, 2>(interleaved, frames, channels, c, taps, state_.data());
    if (c < active) runChannels<float, 1>(interleaved, frames, channels, c, taps, state_.data());
}

}  // namespace driver
