#pragma once
// Where the rendered stereo pair goes in a real output's buffers: channel `base` and `base` + 1,
// counted across the buffers by their cumulative channel counts.

#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

// The requested base rounded down to even; 0 when the pair would not fit or there is no pair.
std::uint32_t effectiveChannelBase(std::uint32_t requested, std::uint32_t totalChannels);

std::uint32_t totalOutputChannels(const AudioBufferList& list);

// Zeroes every buffer (null data skipped), then copies left into `base` and right into base + 1;
// each buffer gets at most the frames it can hold.
void placeStereo(AudioBufferList& list, const float* stereo, std::uint32_t frames, std::uint32_t base);

void zeroOutput(AudioBufferList& list);

}  // namespace driver::router
