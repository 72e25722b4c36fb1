// The FFT alone, as the analyzer runs it once per hop, to set beside the whole hop
// (BM_AnalyzerHop in DSPBench.cpp) for the FFT's share.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "driver/dsp/FFTAnalyzer.h"
#include "spectrum/PackedRealFFT.h"

namespace {

void BM_AnalyzerFFT(benchmark::State& state) {
    constexpr auto kSize = driver::DriverFFTAnalyzer::kFFTSize;
    spectrum::PackedRealFFT fft(kSize);
    std::vector<float> in(kSize), re(kSize / 2), im(kSize / 2);
    for (std::uint32_t i = 0; i < kSize; ++i) in[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        fft.forward(in.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
}
BENCHMARK(BM_AnalyzerFFT);

}  // namespace

BENCHMARK_MAIN();
