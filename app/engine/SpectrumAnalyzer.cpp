/*
 * Turns channel 0 of the pumped audio into smoothed band levels, one 1024-sample block per
 * request. GetMagnitudes raises the request flag, Process consumes it and collects samples over as
 * many calls as needed, and analyse windows and transforms the block and reduces the bins to
 * bands. The smoothed and published levels pass between threads under levelsMutex_, while the
 * sample block stays with the processing thread.
 */
#include "app/engine/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

#include "spectrum/SpectrumMath.h"

SpectrumAnalyzer::SpectrumAnalyzer(std::uint32_t bandCount)
    : bandCount_(bandCount),
      fft_(kFFTSize),
      re_(kFFTSize / 2),
      im_(kFFTSize / 2),
      window_(kFFTSize),
      input_(kFFTSize),
      windowed_(kFFTSize),
      power_(kFFTSize / 2),
      values_(bandCount),
      smoothed_(bandCount),
      published_(bandCount),
      binToBand_(kFFTSize / 2, -1),
      bandBins_(bandCount) {
    spectrum::unitHannWindow(window_.data(), kFFTSize);
    // Logarithmic bands, computed in single precision; bin 0 (DC) is in none.
    const float b = static_cast<float>(bandCount);
    const float half = static_cast<float>(kFFTSize / 2);
    for (std::uint32_t i = 1; i < kFFTSize / 2; ++i) {
        // The scale runs from 0 at DC towards 1 at half the sample rate. With 20 bands, b *
        // position is about 0.41 for bin 1, 0.78 for bin 2 and 1.13 for bin 3, so bins 1 and 2
        // fall into band 0 and bin 3 into band 1.
        const float position = std::log2(1.0f + (static_cast<float>(i) / half) * 2.0f * b) / std::log2(1.0f + 2.0f * b);
        const int band = static_cast<int>(b * position);
        if (band < 0 || band >= static_cast<int>(bandCount)) continue;
        binToBand_[i] = band;
        bandBins_[static_cast<std::size_t>(band)].push_back(static_cast<std::uint16_t>(i));
    }
}

void SpectrumAnalyzer::Prepare(double sampleRate, unsigned /*maxFrames*/, unsigned channels) {
    prepared_ = std::isfinite(sampleRate) && sampleRate > 0.0 && channels > 0;
    if (prepared_) sampleRate_ = sampleRate > 1.0 ? sampleRate : 48000.0;
    Reset();
}

void SpectrumAnalyzer::Process(float* interleaved, unsigned frames, unsigned channels) {
    if (frames == 0 || interleaved == nullptr || channels == 0 || !prepared_ || !IsEnabled() || !fft_.valid()) return;
    if (!collecting_) {
        // Consumes the request before collecting, so one that arrives while the block is filling
        // stays set and starts the next block.
        if (!requested_.exchange(false)) return;
        collecting_ = true;
        fill_ = 0;
    }
    const std::uint32_t take = std::min<std::uint32_t>(frames, kFFTSize - fill_);
    for (std::uint32_t f = 0; f < take; ++f) input_[fill_ + f] = interleaved[static_cast<std::size_t>(f) * channels];
    fill_ += take;
    if (fill_ < kFFTSize) return;
    analyse();
    collecting_ = false;
    fill_ = 0;
}

void SpectrumAnalyzer::analyse() {
    for (std::uint32_t n = 0; n < kFFTSize; ++n) windowed_[n] = input_[n] * window_[n];
    spectrum::powerSpectrum(fft_, windowed_.data(), re_.data(), im_.data(), power_.data());
    for (std::uint32_t band = 0; band < bandCount_; ++band) {
        const auto& bins = bandBins_[band];
        if (bins.empty()) {
            values_[band] = 0.0f;
            continue;
        }
        float sum = 0.0f;
        float peak = 0.0f;
        for (const std::uint16_t bin : bins) {
            sum += power_[bin];
            peak = std::max(peak, power_[bin]);
        }
        values_[band] = spectrum::bandLevel(sum / static_cast<float>(bins.size()), peak);
    }
    // Weight of the new block, from its duration: at 48000 Hz 1024 samples last 21.3 ms, so alpha
    // is about 0.28 and a level going from 0 to 1 shows 0.28 first.
    const float alpha =
        sampleRate_ > 1.0 ? static_cast<float>(1.0 - std::exp(-(kFFTSize / sampleRate_) / kSmoothingSeconds)) : 1.0f;
    std::lock_guard lock(levelsMutex_);
    for (std::uint32_t band = 0; band < bandCount_; ++band) {
        smoothed_[band] += alpha * (values_[band] - smoothed_[band]);
        published_[band] = smoothed_[band];
    }
}

void SpectrumAnalyzer::Reset() {
    fill_ = 0;
    collecting_ = false;
    std::fill(input_.begin(), input_.end(), 0.0f);
    std::lock_guard lock(levelsMutex_);
    std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
    std::fill(published_.begin(), published_.end(), 0.0f);
}

// Returns what earlier analyses published without waiting for the one it requests; that result
// shows in a later call.
void SpectrumAnalyzer::GetMagnitudes(std::vector<float>& out) {
    requested_.store(true);
    std::lock_guard lock(levelsMutex_);
    out.assign(published_.begin(), published_.end());
}
