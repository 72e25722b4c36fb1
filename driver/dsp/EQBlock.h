#pragma once
// The seven-band equalizer: cookbook shelves and peaking filters run in series as transposed
// direct form II biquads in single precision. Channel pairs run either one frame at a time or as
// a wavefront across the bands in wide vectors (see `Kernel`).
//
// Threads: the control thread sets band gains (clamped here to -12..+12 dB, non-finite read as
// 0 dB) and raises the dirty flag; the IO thread takes the flag in `process` and recomputes only
// the bands whose gain moved by more than 0.001 dB, so a control pass that rewrites unchanged
// gains costs the IO thread one atomic exchange. The coefficients and filter states belong to
// the IO thread (and to `prepare`, which never overlaps `process`).

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/dsp/BiquadDesign.h"
#include "driver/dsp/DSPBlock.h"
#include "protocol/Contract.h"

namespace driver {

class DriverDSPEQBlock final : public DriverDSPBlock {
public:
    static constexpr std::uint32_t kBandCount = rt::kEqBandCount;
    static constexpr float kMinGainDb = rt::kEqMinGainDb;
    static constexpr float kMaxGainDb = rt::kEqMaxGainDb;
    static constexpr double kRecomputeThresholdDb = 0.001;

    DriverDSPEQBlock();

    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames) override;
    void reset() override;
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels) override;

    // How channel pairs run: `Wide` through the widest vector unit the processor has, `Scalar`
    // one frame at a time (the reference the wide kernel is held to). Set it while the block is
    // not processing, as for `prepare`.
    enum class Kernel { Scalar, Wide };
    void setKernel(Kernel kernel) { kernel_ = kernel; }
    Kernel kernel() const { return kernel_; }

    // Control thread. Bands outside 0..6 are ignored and leave the dirty flag alone.
    void setBandGainDb(std::uint32_t band, float gainDb);
    float bandGainDb(std::uint32_t band) const;

    // Takes the dirty flag; when it was set, recomputes the bands whose gain changed.
    void updateCoefficients();

    bool coefficientsDirty() const { return dirty_.load(std::memory_order_relaxed); }

    // IO-thread state, for diagnostics and tests.
    const dsp::BiquadCoefficients& coefficients(std::uint32_t band) const { return bands_[band].coeffs; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    // Band designs computed so far (every prepare computes all seven).
    std::uint64_t bandRecomputations() const { return recomputations_; }

    // Single-precision coefficients in the order the filter uses them.
    struct Taps {
        float b0, b1, b2, a1, a2;
    };

private:
    struct Band {
        dsp::BiquadCoefficients coeffs;
        Taps taps{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        double appliedGainDb = 0.0;
    };

    void recompute(std::uint32_t band, double gainDb);
    void recomputeAll();

    std::array<std::atomic<float>, kBandCount> gainDb_{};
    std::atomic<bool> dirty_{true};

    std::array<Band, kBandCount> bands_{};
    double sampleRate_ = 48000.0;
    std::uint32_t channels_ = 2;
    // Per channel and band: s1, s2.
    std::vector<float> state_;
    std::uint64_t recomputations_ = 0;
    Kernel kernel_ = Kernel::Wide;
};

}  // namespace driver
