#pragma once
// The virtual device's IO request handler: takes each cycle's timing from the device's begin-IO
// hook and the mixed output from the kit, optionally re-blocks the mix into fixed-size blocks,
// and pushes it into the router. Runs on the server's IO thread; never locks or blocks, and
// allocates only when more channels arrive than reserveBlocks made room for. Its state belongs to
// that thread: a discontinuity announced from elsewhere (the config poller) is a request it serves
// with the next cycle's timing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/coreaudio/CoreAudioTypes.h"

class DriverOnlyOutputHandler {
public:
    explicit DriverOnlyOutputHandler(DriverDirectOutputRouter::StorageHandle storage);
    // For tests: a router built with its own options.
    explicit DriverOnlyOutputHandler(std::unique_ptr<DriverDirectOutputRouter> router);

    void SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                std::uint32_t fixedBlock, bool valid);
    // Any thread; carried out by the next SetCurrentOutputTiming.
    void ResetForDiscontinuity();
    void resetNormalizer();
    // Control side, before IO starts: room for the largest fixed block of `channels`, so the
    // re-blocking never allocates on the IO thread.
    void reserveBlocks(std::uint32_t channels);

    // The mix of one write-mix operation in `format` (the stream's physical format).
    void handleMix(const AudioStreamBasicDescription& format, double zeroTimestamp, double timestamp,
                   const void* bytes, std::uint32_t byteCount);

    DriverDirectOutputRouter* router() const { return router_.get(); }

private:
    void serveDiscontinuityRequest();
    void pushNormalizedBlock(const float* data, std::uint32_t frames, std::uint32_t channels, double zeroTimestamp,
                             double timestamp, std::uint64_t cycleHostTime, double cycleSampleTime, bool match);

    std::unique_ptr<DriverDirectOutputRouter> router_;

    double cycleSampleTime_ = 0;
    std::uint64_t cycleHostTime_ = 0;
    std::uint32_t cycleIoFrames_ = 0;
    std::uint32_t fixedBlockFrames_ = 0;
    std::atomic<std::uint32_t> cycleTimingValid_{0};
    std::atomic<std::uint32_t> discontinuityRequests_{0};
    std::uint32_t discontinuitiesServed_ = 0;

    std::vector<float> blockBuffer_;
    std::uint32_t blockFill_ = 0;
    std::uint32_t blockChannels_ = 0;
    double blockTimestamp_ = 0;
    double blockZeroTimestamp_ = 0;
    std::uint64_t blockHostTime_ = 0;
    double blockCycleSampleTime_ = 0;
    bool blockTimingMatch_ = false;

    std::uint64_t lastCycleHostTime_ = 0;
    double lastCycleSampleTime_ = 0;
    bool lastCycleValid_ = false;
};
