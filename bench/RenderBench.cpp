// Cost of one render callback on the real output's IO thread: the fixed cursor on a timeline
// (with the producer's push that feeds it, and the push alone for the difference) and the
// phase-only payload reader; and the cost of a measurement window completing (2048 values), which
// must stay a small fraction of a 16-frame period (333 us at 48 kHz).

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/WindowStats.h"
#include "platform/aspl/Context.h"
#include "platform/aspl/Storage.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace {

using namespace driver::router;

constexpr double kRate = 48000.0;

// A router with its threads off on a manual clock, fed and played callback by callback.
struct Rig {
    explicit Rig(bool phaseOnly) {
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
        if (RTDirectStats* s = router->stats()) rt::store(s->routerModeRequest, phaseOnly ? 1u : 0u);
    }
    ~Rig() { router.reset(); }

    void push(std::uint32_t frames) {
        if (mix.size() < std::size_t{frames} * 2) mix.resize(std::size_t{frames} * 2);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float x = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(sample + f)));
            mix[2 * f] = x;
            mix[2 * f + 1] = -x;
        }
        const double cycleSample = static_cast<double>(sample);
        router->pushInterleaved(mix.data(), frames, 2, 1.0, cycleSample + frames, clock.hostTicks(), cycleSample, true);
        sample += frames;
    }
    void render(std::uint32_t frames) {
        if (out.size() < std::size_t{frames} * 2) out.resize(std::size_t{frames} * 2);
        const double ticksPerFrame = 1e9 / kRate * 3.0 / 125.0;
        router->outputCallback.referenceTiming.publish(clock.hostTicks() + static_cast<std::uint64_t>(frames * ticksPerFrame), 0);
        router->outputCallback.ioProcCallbacks.fetch_add(1);
        router->render(out.data(), frames, 2);
    }
    void advance(std::uint32_t frames) {
        clock.advanceNanos(static_cast<std::int64_t>(std::llround(frames * 1e9 / kRate)));
    }

    platform::ManualClock clock;
    platform::ScopedClock scope{clock};
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::unique_ptr<DriverDirectOutputRouter> router;
    std::vector<float> mix, out;
    std::uint64_t sample = 0;
};

void BM_PushThenRenderOnTheTimeline(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Rig rig(false);
    for (auto _ : state) {
        rig.push(frames);
        rig.render(frames);
        rig.advance(frames);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.counters["underflows"] = static_cast<double>(rig.router->renderState.underflow.events.load());
}
BENCHMARK(BM_PushThenRenderOnTheTimeline)->Arg(16)->Arg(128)->Arg(512)->Arg(4096);

void BM_PushAlone(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Rig rig(false);
    for (auto _ : state) {
        rig.push(frames);
        rig.router->fifo().readPos.store(rig.router->fifo().writePos.load());  // keep it from filling
        rig.advance(frames);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_PushAlone)->Arg(16)->Arg(128)->Arg(512)->Arg(4096);

void BM_PushThenRenderPhaseOnly(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Rig rig(true);
    for (auto _ : state) {
        rig.push(frames);
        rig.render(frames);
        rig.advance(frames);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_PushThenRenderPhaseOnly)->Arg(16)->Arg(512);

void BM_WindowCompletes(benchmark::State& state) {
    std::mt19937 gen(7);
    std::normal_distribution<double> jitter(512.0, 20.0);
    std::vector<double> values(kWindowCapacity), scratch(kWindowCapacity);
    for (double& v : values) v = jitter(gen);
    for (auto _ : state) {
        const WindowResult r = computeWindowStats(values.data(), kWindowCapacity, true, scratch.data());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_WindowCompletes);

}  // namespace

// The router creates its statistics block: give this process names of its own so a running
// instance is never touched, and remove the blocks afterwards.
int main(int argc, char** argv) {
    const std::string prefix = "qbenchr" + std::to_string(getpid()) + "_";
    setenv(rt::kIpcPrefixEnv, prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
    shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    return 0;
}
