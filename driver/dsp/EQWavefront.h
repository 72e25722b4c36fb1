#pragma once
// The equalizer's wide kernel: the seven bands of one channel pair as a wavefront. Band k and
// channel c sit in lane 2k+c; at step t band k works on frame t-k, taking band k-1's output from
// the step before, so the fourteen recursions advance together and a frame costs one band's
// recursion instead of seven. Each band evaluates the same expressions in the same order as the
// one-frame-at-a-time kernel and the build uses no fused multiply-adds, so both give the same bits.

#include <cstdint>

#include "driver/dsp/EQBlock.h"

namespace driver::dsp {

inline constexpr std::uint32_t kEQWaveBands = DriverDSPEQBlock::kBandCount;
inline constexpr std::uint32_t kWaveLanes = 16;

// Runs frames of channels 0 and 1 at `p` (frame stride `stride`) in place. `s1Lanes`/`s2Lanes`
// hold the filter states in lane order (lanes 14 and 15 are unused) and are updated.
void runEQWavefront(float* p, std::uint32_t frames, std::uint32_t stride, const DriverDSPEQBlock::Taps* taps,
                    float* s1Lanes, float* s2Lanes);

}  // namespace driver::dsp
