#pragma once
// One stage of the plug-in's signal chain. Blocks run in place on interleaved 32-bit float audio
// on the output IO thread; `prepare` and `reset` run on the control thread while the output is
// closed or being reconfigured, so they never overlap `process`.

#include <atomic>
#include <cstdint>

namespace driver {

class DriverDSPBlock {
public:
    virtual ~DriverDSPBlock() = default;

    // `maxFrames` is part of the contract for blocks that need scratch space; none does yet.
    virtual void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames) = 0;
    virtual void reset() = 0;
    // Real-time: never locks, allocates, logs or blocks.
    virtual void process(float* interleaved, std::uint32_t frames, std::uint32_t channels) = 0;

    // Written by the control thread, read by the IO thread.
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

protected:
    DriverDSPBlock() = default;
    DriverDSPBlock(const DriverDSPBlock&) = delete;
    DriverDSPBlock& operator=(const DriverDSPBlock&) = delete;

private:
    std::atomic<bool> enabled_{true};
};

}  // namespace driver
