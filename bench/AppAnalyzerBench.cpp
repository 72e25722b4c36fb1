// The application side of the spectrum: one analysis of the forwarder's analyser, and the pump
// as a panel tick runs it with the newest 4096 frames waiting (with and without an analysis
// asked for). The ring is the one the default scenario's loopback device creates; the bench
// writes it as that device would.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/engine/AudioForwarder.h"
#include "audioserver/AudioSystem.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace {

float tone(std::uint32_t i) { return 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 48000.0)); }

void BM_AppAnalysis(benchmark::State& state) {
    SpectrumAnalyzer analyzer(20);
    analyzer.Prepare(48000, 1024, 2);
    std::vector<float> block(2 * SpectrumAnalyzer::kFFTSize);
    for (std::uint32_t i = 0; i < SpectrumAnalyzer::kFFTSize; ++i) block[2 * i] = block[2 * i + 1] = tone(i);
    std::vector<float> levels;
    for (auto _ : state) {
        analyzer.GetMagnitudes(levels);
        analyzer.Process(block.data(), SpectrumAnalyzer::kFFTSize, 2);
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_AppAnalysis);

void pump(benchmark::State& state, bool analysisAsked) {
    audioserver::AudioSystem system;
    const auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
    if (!parsed.ok()) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    system.loadScenario(parsed.scenario);
    audioserver::RealDeviceSpec own;  // stands for the plug-in's device, which the start looks for
    own.key = own.name = std::string(rt::kVirtualDeviceName);
    own.uid = std::string(rt::kVirtualDeviceUID);
    system.addRealDevice(own);
    coreaudio::ScopedBackend backend(system);

    posix::SharedMapping ring;
    auto* shared = static_cast<RTSharedBuffer*>(
        ring.map(rt::ipcName(rt::kSharedBufferShmName), kRTSharedBufferSize, posix::SharedMapping::Access::ReadWrite));
    if (shared == nullptr || !StartForwarding(system.deviceId("loopback"), false)) {
        state.SkipWithError("no ring or no start");
        return;
    }
    for (std::uint32_t i = 0; i < kRTSharedBufferFrames; ++i) {
        rt::store(shared->frameRing[i][0], tone(i));
        rt::store(shared->frameRing[i][1], tone(i));
    }
    AudioForwarder* forwarder = GetAudioForwarder();
    const auto analyzer = GetSpectrumAnalyzer();
    std::uint32_t index = 0;
    forwarder->UpdateVisualizers(0);
    std::vector<float> levels;
    for (auto _ : state) {
        index = (index + 4096) & (kRTSharedBufferFrames - 1);
        rt::store(shared->writeFrameIndex, index, std::memory_order_release);
        if (analysisAsked) analyzer->GetMagnitudes(levels);
        forwarder->UpdateVisualizers(0);
    }
    StopForwarding();
}

void BM_ForwarderPump4096WithAnalysis(benchmark::State& state) { pump(state, true); }
void BM_ForwarderPump4096CopyOnly(benchmark::State& state) { pump(state, false); }
BENCHMARK(BM_ForwarderPump4096WithAnalysis);
BENCHMARK(BM_ForwarderPump4096CopyOnly);

}  // namespace

// The loopback device creates the ring: give this process names of its own so a running
// instance is never touched (the device removes the ring when the model goes).
int main(int argc, char** argv) {
    const std::string prefix = "qbench" + std::to_string(getpid()) + "_";
    setenv(rt::kIpcPrefixEnv, prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
