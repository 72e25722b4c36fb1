#pragma once
// A real output's buffer list over owned storage, one entry per buffer with its channel count,
// filled with a value no path writes.

#include <cstdint>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace testsupport {

struct Buffers {
    explicit Buffers(std::vector<UInt32> channels, std::uint32_t frames)
        : data(channels.size()), storage((AudioBufferListSize(static_cast<UInt32>(channels.size())) + 7) / 8) {
        list = reinterpret_cast<AudioBufferList*>(storage.data());
        list->mNumberBuffers = static_cast<UInt32>(channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            data[i].assign(static_cast<std::size_t>(frames) * channels[i], 9.0f);  // not silence
            list->mBuffers[i] = {channels[i], static_cast<UInt32>(data[i].size() * 4), data[i].data()};
        }
    }
    float at(std::size_t buffer, std::uint32_t frame, std::uint32_t channel) const {
        return data[buffer][frame * list->mBuffers[buffer].mNumberChannels + channel];
    }
    std::vector<std::vector<float>> data;
    std::vector<std::uint64_t> storage;
    AudioBufferList* list = nullptr;
};

}  // namespace testsupport
