// Cost of the plug-in's signal chain per stereo frame, of each block alone, and of one analyzer
// hop. Every iteration starts from the same input (a copy is part of each measurement) so the
// signal neither grows nor decays into denormals across iterations.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/dsp/BiquadDesign.h"
#include "driver/dsp/DSPPipeline.h"
#include "driver/dsp/FFTAnalyzer.h"
#include "driver/dsp/GainPath.h"
#include "bench/support/OwnNames.h"
#include "protocol/Names.h"

namespace {

constexpr double kRate = 48000.0;
// One gain per equalizer band, in dB. The pipeline, the equalizer alone and the plain version
// share these values, so their timings cover the same filters.
constexpr std::array<float, 7> kGains{4.0f, -3.0f, 2.5f, -6.0f, 3.0f, -2.0f, 5.0f};

// Builds interleaved stereo: a 220 Hz tone plus separate noise for each channel, so left and right
// differ. The fixed seed gives the same samples on each call. Peaks stay within about 0.4 + 0.1 =
// 0.5 on the left and 0.32 + 0.1 = 0.42 on the right.
std::vector<float> programme(std::uint32_t frames) {
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<float> out(std::size_t{frames} * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float tone = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * i / kRate));
        out[2 * i] = tone + noise(gen);
        out[2 * i + 1] = 0.8f * tone + noise(gen);
    }
    return out;
}

void perFrame(benchmark::State& state, std::uint32_t frames) {
    // The rate flag multiplies frames by the iteration count and divides by elapsed time, giving
    // frames per second; the invert flag turns that into seconds per frame. A 512-frame buffer
    // taking 5.12 us is reported as 10 ns.
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(frames),
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void prepareChain(driver::DriverDSPPipeline& pipeline) {
    for (std::uint32_t b = 0; b < kGains.size(); ++b) pipeline.eq().setBandGainDb(b, kGains[b]);
    pipeline.prepare(kRate, 2, 16384);
}

// What the render runs on a playing buffer: pipeline, analyzer feed, settled volume of 0.8.
void wholeChain(benchmark::State& state, driver::DriverDSPEQBlock::Kernel kernel) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    driver::DriverDSPPipeline pipeline;
    prepareChain(pipeline);
    pipeline.eq().setKernel(kernel);
    driver::DriverFFTAnalyzer analyzer(driver::FFTAnalyzerOptions{false, nullptr});
    driver::DriverGainPath path;
    path.updateTargetsFromHud(0.8f, false);
    const std::vector<float> input = programme(frames);
    std::vector<float> buf = input;
    // These passes run on the same buffer without restoring it, so the samples go through the
    // chain again and again. That is harmless because the timed loop copies the input back before
    // each pass. At 16 frames the warm-up covers 1600 frames, about 33 ms of audio.
    for (int i = 0; i < 100; ++i)  // let the volume ramp settle
        path.process(buf.data(), frames, 2, static_cast<float>(kRate), pipeline, &analyzer, false, nullptr);
    for (auto _ : state) {
        std::memcpy(buf.data(), input.data(), input.size() * sizeof(float));
        path.process(buf.data(), frames, 2, static_cast<float>(kRate), pipeline, &analyzer, false, nullptr);
        // Exposing the pointer and then clobbering memory makes the compiler treat the processed
        // samples as read, so it cannot drop the work.
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

void BM_WholeChain(benchmark::State& state) { wholeChain(state, driver::DriverDSPEQBlock::Kernel::Wide); }
// The argument is the frames per buffer, read back through state.range(0). Small buffers show the
// fixed cost of a call: 160 ns of it would add 10 ns per frame at 16 frames, but about 0.04 ns at
// 4096.
BENCHMARK(BM_WholeChain)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

// The same with the equalizer's one-frame-at-a-time kernel, for scale.
void BM_WholeChainScalar(benchmark::State& state) { wholeChain(state, driver::DriverDSPEQBlock::Kernel::Scalar); }
BENCHMARK(BM_WholeChainScalar)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

// Leaves out the gain path and the analyzer feed, so the gap to BM_WholeChain shows their share.
// No kernel is chosen here, so the equalizer runs with the pipeline's own default.
void BM_Pipeline(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    driver::DriverDSPPipeline pipeline;
    prepareChain(pipeline);
    const std::vector<float> input = programme(frames);
    std::vector<float> buf = input;
    for (auto _ : state) {
        std::memcpy(buf.data(), input.data(), input.size() * sizeof(float));
        pipeline.process(buf.data(), frames, 2);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}
BENCHMARK(BM_Pipeline)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

// Times one block by itself. Block needs prepare(rate, channels, frames) and process(samples,
// frames, channels). Callers configure the block first, since prepare runs here before the first
// buffer.
template <class Block>
void runBlock(benchmark::State& state, Block& block) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    block.prepare(kRate, 2, 16384);
    const std::vector<float> input = programme(frames);
    std::vector<float> buf = input;
    for (auto _ : state) {
        std::memcpy(buf.data(), input.data(), input.size() * sizeof(float));
        block.process(buf.data(), frames, 2);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

void eqAlone(benchmark::State& state, driver::DriverDSPEQBlock::Kernel kernel) {
    driver::DriverDSPEQBlock eq;
    for (std::uint32_t b = 0; b < kGains.size(); ++b) eq.setBandGainDb(b, kGains[b]);
    eq.setKernel(kernel);
    runBlock(state, eq);
}

void BM_EQ(benchmark::State& state) { eqAlone(state, driver::DriverDSPEQBlock::Kernel::Wide); }
BENCHMARK(BM_EQ)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

void BM_EQScalar(benchmark::State& state) { eqAlone(state, driver::DriverDSPEQBlock::Kernel::Scalar); }
BENCHMARK(BM_EQScalar)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);

void BM_SoftClip(benchmark::State& state) {
    driver::DriverDSPSoftClipBlock clip;
    runBlock(state, clip);
}
BENCHMARK(BM_SoftClip)->Arg(512);

void BM_MeterTap(benchmark::State& state) {
    driver::DriverDSPMeterTapBlock meter;
    runBlock(state, meter);
}
BENCHMARK(BM_MeterTap)->Arg(512);

void BM_Gain(benchmark::State& state) {
    driver::DriverDSPGainBlock gain;
    gain.setGain(0.8f);
    runBlock(state, gain);
}
BENCHMARK(BM_Gain)->Arg(512);

void BM_AnalyzerPush(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    driver::DriverFFTAnalyzer analyzer(driver::FFTAnalyzerOptions{false, nullptr});
    const std::vector<float> input = programme(frames);
    // No copy is needed in this loop: the input is const, so a push cannot alter it. No worker
    // pass is called here either; BM_AnalyzerHop times that part.
    for (auto _ : state) {
        analyzer.pushInterleaved(input.data(), frames, 2);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}
BENCHMARK(BM_AnalyzerPush)->Arg(512);

// The volume ramp while it moves (the settled case is a plain multiply, inside BM_WholeChain).
void BM_SlewRamp(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> input = programme(frames);
    std::vector<float> buf = input;
    for (auto _ : state) {
        std::memcpy(buf.data(), input.data(), input.size() * sizeof(float));
        // The gain arguments are constants and the returned value is not fed into the next call,
        // so each iteration repeats the same ramp instead of settling.
        benchmark::DoNotOptimize(
            driver::DriverGainPath::applySlewGainInPlace(buf.data(), frames, 2, 0.2f, 0.9f, 48000.0f, 1.0f, 1.0f));
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}
BENCHMARK(BM_SlewRamp)->Arg(512);

// One hop: 512 new samples in, one 1024-point analysis and publish out.
void BM_AnalyzerHop(benchmark::State& state) {
    driver::DriverFFTAnalyzer analyzer(driver::FFTAnalyzerOptions{false, nullptr});
    const std::vector<float> input = programme(driver::DriverFFTAnalyzer::kHop);
    // Four hops of 512 frames make 2048, twice the 1024-point window, so the timed passes start
    // with a window already full of signal.
    for (int i = 0; i < 4; ++i) {
        analyzer.pushInterleaved(input.data(), driver::DriverFFTAnalyzer::kHop, 2);
        analyzer.runWorkerPass();
    }
    for (auto _ : state) {
        // The push is kept off the clock, but it has to happen before each pass so that a new hop
        // is waiting to be analysed.
        state.PauseTiming();
        analyzer.pushInterleaved(input.data(), driver::DriverFFTAnalyzer::kHop, 2);
        state.ResumeTiming();
        analyzer.runWorkerPass();
    }
    state.counters["hop_frames"] = driver::DriverFFTAnalyzer::kHop;  // the report's hop rate
}
BENCHMARK(BM_AnalyzerHop);

// For scale: the same seven bands run the plain way, each channel and band in turn over the
// whole buffer, so every band waits out its own recursion.
void BM_PlainBandByBandEQ(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::array<std::array<float, 5>, 7> taps{};
    for (std::uint32_t b = 0; b < 7; ++b) {
        const auto c = driver::dsp::designBand(driver::dsp::kEQBands[b], kGains[b], kRate);
        // The order is b0, b1, b2, a1, a2, and the loop below indexes by it. There is no a0, so
        // the recursion relies on coefficients already scaled to a0 = 1.
        taps[b] = {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2), static_cast<float>(c.a1),
                   static_cast<float>(c.a2)};
    }
    // Two state values for each channel and band pair, indexed ch * 7 + b: channel 1, band 3 uses
    // slot 10. It sits outside the timed loop, so the filters carry on from one iteration to the
    // next although the samples are restored.
    std::array<std::array<float, 2>, 14> st{};
    const std::vector<float> input = programme(frames);
    std::vector<float> buf = input;
    for (auto _ : state) {
        std::memcpy(buf.data(), input.data(), input.size() * sizeof(float));
        // The bands form a cascade in place: each one reads what the previous band left in buf, so
        // the band loop must stay inside the channel loop or at least keep its order.
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t b = 0; b < 7; ++b) {
                const auto& k = taps[b];
                float s1 = st[ch * 7 + b][0], s2 = st[ch * 7 + b][1];
                for (std::uint32_t i = 0; i < frames; ++i) {
                    float& x = buf[2 * i + ch];
                    const float y = k[0] * x + s1;
                    // Transposed direct form II. s1 has to be updated before s2, because it needs
                    // the old s2, and x must keep the input until both are done. From zero state
                    // an input of 1 gives y = b0, s1 = b1 - a1 * b0 and s2 = b2 - a2 * b0.
                    s1 = k[1] * x - k[3] * y + s2;
                    s2 = k[2] * x - k[4] * y;
                    x = y;
                }
                // Saves the working copies; without this each buffer would start again from zero
                // state.
                st[ch * 7 + b] = {s1, s2};
            }
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}
// Both sizes also appear in BM_EQ and BM_EQScalar, so the figures can be compared directly.
BENCHMARK(BM_PlainBandByBandEQ)->Arg(512)->Arg(4096);

}  // namespace

// The analyzer creates its bands block under this process's own names; it is removed afterwards.
int main(int argc, char** argv) {
    // The result is held back so that the block is removed whether or not the run succeeded, and
    // the exit status still reports the outcome.
    const int result = benchsupport::runWithOwnNames(argc, argv);
    shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    return result;
}
