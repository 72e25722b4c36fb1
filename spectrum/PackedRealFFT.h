#pragma once
// A forward real FFT whose output follows the packed split-complex convention the analyzer's
// power scale is written for: every bin is twice the plain DFT X[k] = sum x[n] e^(-2 pi i k n / N),
// real parts in `re[0..N/2)`, imaginary parts in `im[0..N/2)`, with the DC term (purely real) in
// re[0] and the Nyquist term (purely real) packed into im[0]. Backed by KissFFT.

#include <cstdint>
#include <memory>

struct kiss_fftr_state;

namespace spectrum {

class PackedRealFFT {
public:
    // `size` must be even. valid() is false when the FFT could not be set up.
    explicit PackedRealFFT(std::uint32_t size);
    ~PackedRealFFT();
    PackedRealFFT(const PackedRealFFT&) = delete;
    PackedRealFFT& operator=(const PackedRealFFT&) = delete;

    bool valid() const { return cfg_ != nullptr; }
    std::uint32_t size() const { return size_; }

    // `in` holds size() samples; `re` and `im` size()/2 each. Allocates nothing.
    void forward(const float* in, float* re, float* im);

private:
    std::uint32_t size_;
    kiss_fftr_state* cfg_ = nullptr;
    struct Spectrum;
    std::unique_ptr<Spectrum> spectrum_;  // size/2 + 1 complex values
};

}  // namespace spectrum
