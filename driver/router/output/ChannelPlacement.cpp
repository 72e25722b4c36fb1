/*
 * Puts an interleaved stereo block into two channels of a device's buffer list, whatever mix of
 * mono and multichannel buffers it has. placeStereo silences the list first, so channels outside
 * the pair and frames past the end of the source stay zero. It expects a base already limited by
 * effectiveChannelBase against totalOutputChannels.
 */
#include "driver/router/output/ChannelPlacement.h"

#include <algorithm>
#include <cstring>

namespace driver::router {
namespace {

void placeChannel(AudioBufferList& list, const float* stereo, std::uint32_t side, std::uint32_t target,
                  std::uint32_t frames) {
    std::uint32_t first = 0;
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        AudioBuffer& b = list.mBuffers[i];
        const std::uint32_t channels = b.mNumberChannels;
        // The target lies in this buffer at offset target - first. With buffers of 2 and 4
        // channels, target 3 is offset 1 of the second.
        if (target >= first && target < first + channels) {
            if (b.mData == nullptr) return;
            // Samples are 4-byte floats: 4096 bytes of 2 channels hold 512 frames.
            const std::uint32_t n = std::min(frames, b.mDataByteSize / (4u * channels));
            auto* dst = static_cast<float*>(b.mData);
            for (std::uint32_t f = 0; f < n; ++f)
                dst[static_cast<std::size_t>(f) * channels + (target - first)] = stereo[2 * f + side];
            return;
        }
        first += channels;
    }
}

}  // namespace

std::uint32_t effectiveChannelBase(std::uint32_t requested, std::uint32_t totalChannels) {
    const std::uint32_t base = requested & ~1u;
    // Widened so a huge base can't wrap. With 4 channels, request 3 gives 2, while 4 gives 0.
    return totalChannels < 2 || static_cast<std::uint64_t>(base) + 2 > totalChannels ? 0u : base;
}

std::uint32_t totalOutputChannels(const AudioBufferList& list) {
    std::uint32_t total = 0;
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) total += list.mBuffers[i].mNumberChannels;
    return total;
}

void zeroOutput(AudioBufferList& list) {
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
        if (list.mBuffers[i].mData != nullptr) std::memset(list.mBuffers[i].mData, 0, list.mBuffers[i].mDataByteSize);
}

void placeStereo(AudioBufferList& list, const float* stereo, std::uint32_t frames, std::uint32_t base) {
    zeroOutput(list);
    placeChannel(list, stereo, 0, base, frames);
    placeChannel(list, stereo, 1, base + 1, frames);
}

}  // namespace driver::router
