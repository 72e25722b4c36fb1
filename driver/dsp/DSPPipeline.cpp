/*
 * Owns the four stages and passes each prepare, reset and process call through them in the order
 * they were appended. The typed pointers refer to the same objects as the vector and own nothing.
 */
#include "driver/dsp/DSPPipeline.h"

namespace driver {

namespace {
template <class Block>
Block* append(std::vector<std::unique_ptr<DriverDSPBlock>>& blocks) {
    auto block = std::make_unique<Block>();
    // Taken before the move, which leaves block null.
    Block* raw = block.get();
    blocks.push_back(std::move(block));
    return raw;
}
}  // namespace

DriverDSPPipeline::DriverDSPPipeline() {
    blocks_.reserve(4);
    eq_ = append<DriverDSPEQBlock>(blocks_);
    softClip_ = append<DriverDSPSoftClipBlock>(blocks_);
    meter_ = append<DriverDSPMeterTapBlock>(blocks_);
    gain_ = append<DriverDSPGainBlock>(blocks_);
}

// A vector's own destructor promises no element order, so the blocks are popped explicitly.
DriverDSPPipeline::~DriverDSPPipeline() {
    while (!blocks_.empty()) blocks_.pop_back();
}

void DriverDSPPipeline::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames) {
    sampleRate_ = sampleRate;
    channels_ = channels;
    for (auto& block : blocks_) block->prepare(sampleRate, channels, maxFrames);
}

void DriverDSPPipeline::reset() {
    for (auto& block : blocks_) block->reset();
}

// Leaves the other stages alone, including the equalizer's filter memory.
void DriverDSPPipeline::resetMeter() { meter_->reset(); }

void DriverDSPPipeline::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    for (auto& block : blocks_) block->process(interleaved, frames, channels);
}

}  // namespace driver
