/*
 * Runs KissFFT into an owned scratch array, then copies the bins out doubled and packed.
 */
#include "spectrum/PackedRealFFT.h"

#include <kiss_fftr.h>

#include <vector>

namespace spectrum {

struct PackedRealFFT::Spectrum {
    // Sized once in the constructor, so forward() reuses it on later calls.
    std::vector<kiss_fft_cpx> bins;
};

PackedRealFFT::PackedRealFFT(std::uint32_t size)
    : size_(size),
      cfg_(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr)),
      spectrum_(std::make_unique<Spectrum>(Spectrum{std::vector<kiss_fft_cpx>(size / 2 + 1)})) {}

PackedRealFFT::~PackedRealFFT() {
    if (cfg_ != nullptr) kiss_fftr_free(cfg_);
}

void PackedRealFFT::forward(const float* in, float* re, float* im) {
    kiss_fft_cpx* bins = spectrum_->bins.data();
    kiss_fftr(cfg_, in, bins);
    const std::uint32_t half = size_ / 2;
    re[0] = 2.0f * bins[0].r;
    // Bin N/2 of a real signal has no imaginary part, so its real value fits here; at size 8,
    // bins[4].r goes to im[0].
    im[0] = 2.0f * bins[half].r;
    for (std::uint32_t k = 1; k < half; ++k) {
        re[k] = 2.0f * bins[k].r;
        im[k] = 2.0f * bins[k].i;
    }
}

}  // namespace spectrum
