/*
 * Hands the virtual device's mix to the router, either straight through or recut into blocks of a
 * fixed frame count. SetCurrentOutputTiming stores a cycle's times and block size and handleMix
 * applies them to the buffers that follow, so the timing must come before its mix. A partly filled
 * block survives between handleMix calls and carries the times of the cycle that gave its first
 * frame. ResetForDiscontinuity only counts a request, which the next SetCurrentOutputTiming
 * carries out.
 */
#include "driver/router/DriverOnlyOutputHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

DriverOnlyOutputHandler::DriverOnlyOutputHandler(DriverDirectOutputRouter::StorageHandle storage)
    : router_(std::make_unique<DriverDirectOutputRouter>(std::move(storage))) {}

DriverOnlyOutputHandler::DriverOnlyOutputHandler(std::unique_ptr<DriverDirectOutputRouter> router)
    : router_(std::move(router)) {}

namespace {
constexpr std::uint32_t kMinBlockFrames = 16;
constexpr std::uint32_t kMaxBlockFrames = 4096;
}  // namespace

// Sizing for the largest block up front spares handleMix a resize at this channel count; 2
// channels take 8192 floats.
void DriverOnlyOutputHandler::reserveBlocks(std::uint32_t channels) {
    const std::size_t needed = static_cast<std::size_t>(channels) * kMaxBlockFrames;
    if (blockBuffer_.size() < needed) blockBuffer_.resize(needed);
}

// Zeroing the fill drops frames not yet pushed, while the buffer keeps its memory.
void DriverOnlyOutputHandler::resetNormalizer() {
    blockFill_ = 0;
    blockChannels_ = 0;
    blockTimestamp_ = 0;
    blockZeroTimestamp_ = 0;
    blockHostTime_ = 0;
    blockCycleSampleTime_ = 0;
    blockTimingMatch_ = false;
}

void DriverOnlyOutputHandler::ResetForDiscontinuity() {
    discontinuityRequests_.fetch_add(1, std::memory_order_release);
}

void DriverOnlyOutputHandler::serveDiscontinuityRequest() {
    const std::uint32_t requested = discontinuityRequests_.load(std::memory_order_acquire);
    // Comparing counts merges requests: with 3 served and 6 requested, one reset covers all three.
    if (requested == discontinuitiesServed_) return;
    discontinuitiesServed_ = requested;
    resetNormalizer();
    cycleSampleTime_ = 0;
    cycleHostTime_ = 0;
    cycleIoFrames_ = 0;
    fixedBlockFrames_ = 0;
    cycleTimingValid_.store(0, std::memory_order_release);
    lastCycleHostTime_ = 0;
    lastCycleSampleTime_ = 0;
    lastCycleValid_ = false;
}

void DriverOnlyOutputHandler::SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                                     std::uint32_t fixedBlock, bool valid) {
    // Must run before the new timing is stored, or it would wipe the values just set.
    serveDiscontinuityRequest();
    if (!valid) {
        sampleTime = 0;
        hostTime = 0;
        ioFrames = 0;
        resetNormalizer();
    } else if (lastCycleValid_) {
        const double sampleStep = sampleTime - lastCycleSampleTime_;
        const bool hostBackwards = hostTime < lastCycleHostTime_;
        // The unsigned difference is taken only when host time did not go back, as it would
        // otherwise wrap to a huge gap.
        const bool hostJump = !hostBackwards && hostTime - lastCycleHostTime_ > 500'000'000u;
        // At 512 frames the limit is 4096, at 1024 it is 8192, so a step of 5000 resets only the
        // former.
        const double maxStep = std::max(4096.0, 8.0 * ioFrames);
        const bool sampleJump = ioFrames != 0 && std::isfinite(sampleStep) && sampleStep > maxStep;
        // A NaN step compares false everywhere and resets nothing.
        if (hostBackwards || sampleStep < 0 || hostJump || sampleJump) resetNormalizer();
    }
    cycleSampleTime_ = sampleTime;
    cycleHostTime_ = hostTime;
    cycleIoFrames_ = ioFrames;
    // Zero stays zero and selects pass-through; 8 becomes 16 and 10000 becomes 4096.
    fixedBlockFrames_ = !valid ? 0u : (fixedBlock == 0 ? 0u : std::clamp<std::uint32_t>(fixedBlock, kMinBlockFrames, kMaxBlockFrames));
    // The release store follows the cycle fields, so a handleMix that reads 1 also sees their
    // values.
    cycleTimingValid_.store(valid ? 1u : 0u, std::memory_order_release);
    lastCycleHostTime_ = hostTime;
    lastCycleSampleTime_ = sampleTime;
    lastCycleValid_ = valid;
}

void DriverOnlyOutputHandler::pushNormalizedBlock(const float* data, std::uint32_t frames, std::uint32_t channels,
                                                  double zeroTimestamp, double timestamp, std::uint64_t cycleHostTime,
                                                  double cycleSampleTime, bool match) {
    if (data == nullptr || frames == 0 || channels == 0) return;
    router_->pushInterleaved(data, frames, channels, zeroTimestamp, timestamp, cycleHostTime, cycleSampleTime, match);
}

void DriverOnlyOutputHandler::handleMix(const AudioStreamBasicDescription& format, double zeroTimestamp,
                                        double timestamp, const void* bytes, std::uint32_t byteCount) {
    if (!router_ || byteCount == 0 || bytes == nullptr) return;
    const std::uint32_t channels = format.mChannelsPerFrame;
    const std::uint32_t bytesPerFrame = format.mBytesPerFrame;
    // Only packed float frames of exactly `channels` samples are read as such.
    if (channels == 0 || bytesPerFrame == 0 || bytesPerFrame > byteCount || bytesPerFrame != channels * sizeof(float))
        return;
    // A trailing partial frame is ignored: 4100 bytes at 8 per frame give 512 frames.
    const std::uint32_t frames = byteCount / bytesPerFrame;
    const auto* samples = static_cast<const float*>(bytes);

    // The times must lie less than one frame apart: 1000.4 matches 1000, but 1001 does not.
    const bool match = cycleTimingValid_.load(std::memory_order_acquire) != 0 && std::isfinite(timestamp) &&
                       std::isfinite(cycleSampleTime_) && std::fabs(timestamp - cycleSampleTime_) < 1.0;

    if (fixedBlockFrames_ == 0 || fixedBlockFrames_ == frames) {
        // Any partial block is dropped here, so old frames cannot be joined to later ones once
        // recutting resumes.
        resetNormalizer();
        pushNormalizedBlock(samples, frames, channels, zeroTimestamp, timestamp, cycleHostTime_, cycleSampleTime_, match);
        return;
    }

    const std::uint32_t block = std::clamp<std::uint32_t>(fixedBlockFrames_, kMinBlockFrames, kMaxBlockFrames);
    // Interleaved samples of two channel counts cannot share a block.
    if (blockChannels_ != 0 && blockChannels_ != channels) resetNormalizer();
    blockChannels_ = channels;
    const std::size_t needed = static_cast<std::size_t>(channels) * block;
    if (blockBuffer_.size() < needed) blockBuffer_.resize(needed);  // grows once per new maximum

    std::uint32_t used = 0;
    // With blocks of 512 and buffers of 384, the first buffer only fills; the second adds 128,
    // pushes a block and leaves 256 waiting.
    while (used < frames) {
        if (blockFill_ == 0) {
            // The offset gives the block its own first frame's time: a buffer stamped 384 with 128
            // frames used starts the next block at 512.
            blockTimestamp_ = timestamp + used;
            blockZeroTimestamp_ = zeroTimestamp;
            blockHostTime_ = cycleHostTime_;
            blockCycleSampleTime_ = cycleSampleTime_;
            blockTimingMatch_ = match;
        }
        const std::uint32_t n = std::min(frames - used, block - blockFill_);
        std::memcpy(blockBuffer_.data() + static_cast<std::size_t>(blockFill_) * channels,
                    samples + static_cast<std::size_t>(used) * channels, static_cast<std::size_t>(n) * channels * sizeof(float));
        blockFill_ += n;
        used += n;
        if (blockFill_ == block) {
            pushNormalizedBlock(blockBuffer_.data(), block, channels, blockZeroTimestamp_, blockTimestamp_, blockHostTime_,
                                blockCycleSampleTime_, blockTimingMatch_);
            // An empty fill makes the next pass stamp a new block.
            blockFill_ = 0;
        }
    }
}
