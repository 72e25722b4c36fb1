#pragma once
// The application-side spectrum analyser: on request, one 1024-point FFT of channel 0 turns into
// smoothed logarithmic band levels from 0 to 1, on the same scale as the plug-in's bands.
//
// Threads: Prepare, Process and Reset run on the thread that pumps the forwarder; GetMagnitudes,
// SetEnabled and IsEnabled may run beside them. The request flag is atomic and the levels lock
// guards the smoothed and published levels; the block being collected belongs to Process alone.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/engine/AudioProcessor.h"
#include "spectrum/PackedRealFFT.h"

class SpectrumAnalyzer final : public AudioProcessor {
public:
    static constexpr std::uint32_t kLog2FFTSize = 10;
    static constexpr std::uint32_t kFFTSize = 1u << kLog2FFTSize;
    static constexpr double kSmoothingSeconds = 0.06514417138084658;

    // Builds the window, the buffers and the bin-to-band map; nothing is allocated later.
    explicit SpectrumAnalyzer(std::uint32_t bandCount);

    // A rate that is not finite or not positive, or 0 channels, is refused: the analyser then
    // stays idle until a Prepare it accepts. A positive rate up to 1 Hz means 48000. Then Reset.
    void Prepare(double sampleRate, unsigned maxFrames, unsigned channels) override;
    // Collects channel 0 (every `channels`-th sample) into one block per request and analyses it
    // when full; the rest of that call's frames are dropped.
    void Process(float* interleaved, unsigned frames, unsigned channels) override;
    // Drops a half-collected block and zeroes the levels; the request flag stays as it is.
    void Reset() override;

    // Asks for a new analysis and copies the published levels (band count values, lowest first).
    void GetMagnitudes(std::vector<float>& out);

    std::uint32_t bandCount() const { return bandCount_; }
    double sampleRate() const { return sampleRate_; }
    // The band of each bin (N/2 entries, -1 for none) and the bins of each band, ascending.
    const std::vector<int>& binToBand() const { return binToBand_; }
    const std::vector<std::vector<std::uint16_t>>& bandBins() const { return bandBins_; }

private:
    void analyse();

    const std::uint32_t bandCount_;
    spectrum::PackedRealFFT fft_;
    std::vector<float> re_, im_;
    std::vector<float> window_;
    std::vector<float> input_;
    std::vector<float> windowed_;
    std::vector<float> power_;
    std::vector<float> values_;
    std::vector<float> smoothed_;
    std::vector<float> published_;
    std::vector<int> binToBand_;
    std::vector<std::vector<std::uint16_t>> bandBins_;

    std::mutex levelsMutex_;
    std::atomic<bool> requested_{true};
    bool prepared_ = true;  // false after a refused Prepare
    bool collecting_ = false;
    std::uint32_t fill_ = 0;
    double sampleRate_ = 48000.0;
};
