#pragma once
// A processor that keeps what the forwarder's pump hands it, for tests.

#include <vector>

#include "app/engine/AudioProcessor.h"

namespace enginetest {

class RecordingProcessor final : public AudioProcessor {
public:
    struct Prepared {
        double rate = 0;
        unsigned maxFrames = 0, channels = 0;
    };

    void Prepare(double rate, unsigned maxFrames, unsigned channels) override { prepared = {rate, maxFrames, channels}; }
    void Process(float* interleaved, unsigned frames, unsigned channels) override {
        blocks.emplace_back(interleaved, interleaved + static_cast<std::size_t>(frames) * channels);
    }
    void Reset() override { ++resets; }

    Prepared prepared;
    int resets = 0;
    std::vector<std::vector<float>> blocks;  // interleaved, as handed over
};

}  // namespace enginetest
