#include "driver/dsp/EQWavefront.h"

#include <algorithm>
#include <cstring>

#include "driver/dsp/VectorClones.h"

namespace driver::dsp {
namespace {

using Taps = DriverDSPEQBlock::Taps;

// Two eight-wide registers: bands 0-3 in the low one, 4-6 and a pass-through filler in the high.
using Half = float __attribute__((vector_size(32)));
using HalfMask = std::int32_t __attribute__((vector_size(32)));
struct Wave {
    Half lo, hi;
};
// Steps before the last band sees the first frame, and after the first band has seen the last.
constexpr std::uint32_t kWaveFill = kEQWaveBands - 1;

struct WaveTaps {
    Wave b0, b1, b2, a1, a2;
};

template <bool kEdge>
inline __attribute__((always_inline)) void waveStep(float* p, std::uint32_t t, std::uint32_t frames,
                                                    std::uint32_t stride, const WaveTaps& k, Wave& y, Wave& s1, Wave& s2) {
    Half in{};
    if (!kEdge || t < frames) {
        in[0] = p[std::size_t{t} * stride];
        in[1] = p[std::size_t{t} * stride + 1];
    }
    const Wave x{__builtin_shufflevector(y.lo, in, 8, 9, 0, 1, 2, 3, 4, 5),
                 __builtin_shufflevector(y.lo, y.hi, 6, 7, 8, 9, 10, 11, 12, 13)};
    const Wave yn{k.b0.lo * x.lo + s1.lo, k.b0.hi * x.hi + s1.hi};
    const Wave s1n{k.b1.lo * x.lo - k.a1.lo * yn.lo + s2.lo, k.b1.hi * x.hi - k.a1.hi * yn.hi + s2.hi};
    const Wave s2n{k.b2.lo * x.lo - k.a2.lo * yn.lo, k.b2.hi * x.hi - k.a2.hi * yn.hi};
    if constexpr (kEdge) {
        // Before the wave has filled and after it has drained, a band outside its frames keeps its state.
        const auto ti = static_cast<std::int32_t>(t);
        const auto fi = static_cast<std::int32_t>(frames);
        const HalfMask dlo = ti - HalfMask{0, 0, 1, 1, 2, 2, 3, 3};
        const HalfMask dhi = ti - HalfMask{4, 4, 5, 5, 6, 6, 7, 7};
        const HalfMask onLo = (dlo >= 0) & (dlo < fi);
        const HalfMask onHi = (dhi >= 0) & (dhi < fi);
        s1 = {onLo ? s1n.lo : s1.lo, onHi ? s1n.hi : s1.hi};
        s2 = {onLo ? s2n.lo : s2.lo, onHi ? s2n.hi : s2.hi};
    } else {
        s1 = s1n;
        s2 = s2n;
    }
    y = yn;
    if (!kEdge || t >= kWaveFill) {
        float* out = p + std::size_t{t - kWaveFill} * stride;
        out[0] = y.hi[4];
        out[1] = y.hi[5];
    }
}

// Compiled per vector unit (see VectorClones.h).
__attribute__((target_clones(QUORRA_VECTOR_CLONES))) void waveKernel(
    float* p, std::uint32_t frames, std::uint32_t stride, const Taps* taps, float* s1Lanes, float* s2Lanes) {
    WaveTaps k{};
    for (std::uint32_t lane = 0; lane < kWaveLanes; ++lane) {
        const std::uint32_t band = lane / 2;
        const Taps t = band < kEQWaveBands ? taps[band] : Taps{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        Half* const halves[5] = {lane < 8 ? &k.b0.lo : &k.b0.hi, lane < 8 ? &k.b1.lo : &k.b1.hi,
                                 lane < 8 ? &k.b2.lo : &k.b2.hi, lane < 8 ? &k.a1.lo : &k.a1.hi,
                                 lane < 8 ? &k.a2.lo : &k.a2.hi};
        const float values[5] = {t.b0, t.b1, t.b2, t.a1, t.a2};
        for (int i = 0; i < 5; ++i) (*halves[i])[lane % 8] = values[i];
    }
    // Locals, so that the states stay in registers: the output stores could alias them.
    Wave s1, s2;
    std::memcpy(&s1, s1Lanes, sizeof s1);
    std::memcpy(&s2, s2Lanes, sizeof s2);
    Wave y{};
    const std::uint32_t steps = frames + kWaveFill;
    const std::uint32_t fullEnd = std::max(frames, kWaveFill);
    std::uint32_t t = 0;
    for (; t < kWaveFill; ++t) waveStep<true>(p, t, frames, stride, k, y, s1, s2);
    for (; t < fullEnd; ++t) waveStep<false>(p, t, frames, stride, k, y, s1, s2);
    for (; t < steps; ++t) waveStep<true>(p, t, frames, stride, k, y, s1, s2);
    std::memcpy(s1Lanes, &s1, sizeof s1);
    std::memcpy(s2Lanes, &s2, sizeof s2);
}

}  // namespace

void runEQWavefront(float* p, std::uint32_t frames, std::uint32_t stride, const Taps* taps, float* s1Lanes,
                    float* s2Lanes) {
    waveKernel(p, frames, stride, taps, s1Lanes, s2Lanes);
}

}  // namespace driver::dsp
