#pragma once
// The signal chain in its fixed order: equalizer, soft clip, meter tap, fixed gain. The typed
// pointers give the control pass (equalizer), the statistics publisher (clip flags, meter) and
// the heartbeat gate (meter's enabled flag) their block without a search.

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/dsp/DSPBlock.h"
#include "driver/dsp/EQBlock.h"
#include "driver/dsp/GainBlock.h"
#include "driver/dsp/MeterTapBlock.h"
#include "driver/dsp/SoftClipBlock.h"

namespace driver {

class DriverDSPPipeline {
public:
    DriverDSPPipeline();
    // Destroys the blocks last first.
    ~DriverDSPPipeline();
    DriverDSPPipeline(const DriverDSPPipeline&) = delete;
    DriverDSPPipeline& operator=(const DriverDSPPipeline&) = delete;

    // Control thread, output closed.
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames);
    void reset();
    // IO thread: when the render outputs silence.
    void resetMeter();
    // IO thread; real-time.
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels);

    DriverDSPEQBlock& eq() { return *eq_; }
    DriverDSPSoftClipBlock& softClip() { return *softClip_; }
    DriverDSPMeterTapBlock& meter() { return *meter_; }
    DriverDSPGainBlock& gain() { return *gain_; }
    const DriverDSPMeterTapBlock& meter() const { return *meter_; }
    const DriverDSPSoftClipBlock& softClip() const { return *softClip_; }

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }

private:
    std::vector<std::unique_ptr<DriverDSPBlock>> blocks_;
    DriverDSPEQBlock* eq_ = nullptr;
    DriverDSPSoftClipBlock* softClip_ = nullptr;
    DriverDSPMeterTapBlock* meter_ = nullptr;
    DriverDSPGainBlock* gain_ = nullptr;
    double sampleRate_ = 48000.0;
    std::uint32_t channels_ = 2;
};

}  // namespace driver
