// CPU per render callback as a share of the callback's period: the router fed by the producer
// and played callback by callback (reader, chain, duck, measurements), each render timed alone.
// Prints one line per buffer size: frames, callbacks, median and p99.9 in ns, and both as a
// percentage of the period at 48 kHz.
//
//   quorra_render_cost [FRAMES...]   (default 64 512 4096)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/aspl/Context.h"
#include "platform/aspl/Storage.h"
#include "platform/clock/Clock.h"
#include "protocol/Names.h"

namespace {

using namespace driver::router;

constexpr double kRate = 48000.0;

// Holds one router, built with startThreads off, and drives it by hand. Each callback of the loop
// in main calls push, render and advance in that order: the block is queued first, then played and
// timed, and only then does the manual clock move on by one period.
struct Rig {
    Rig() {
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
    }
    ~Rig() {
        // The router is destroyed before the names of its shared memory are removed; unlinking
        // keeps a run from leaving them behind.
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }
    void push(std::uint32_t frames) {
        mix.resize(std::size_t{frames} * 2);
        for (std::uint32_t f = 0; f < frames; ++f) {
            // The phase follows the running sample count, so the sine goes on unbroken from one
            // block to the next.
            const float x = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(sample + f)));
            mix[2 * f] = x;
            mix[2 * f + 1] = -x;
        }
        const double cycleSample = static_cast<double>(sample);
        router->pushInterleaved(mix.data(), frames, 2, 1.0, cycleSample + frames, clock.hostTicks(), cycleSample, true);
        sample += frames;
    }
    // Returns the render's own time in ns.
    double render(std::uint32_t frames) {
        out.resize(std::size_t{frames} * 2);
        // Host ticks in one frame, at 3/125 tick per ns: 20833.3 ns * 0.024 = 500, so 64 frames
        // put the published time 32000 ticks ahead of the clock.
        const double ticksPerFrame = 1e9 / kRate * 3.0 / 125.0;
        router->outputCallback.referenceTiming.publish(clock.hostTicks() + static_cast<std::uint64_t>(frames * ticksPerFrame), 0);
        router->outputCallback.ioProcCallbacks.fetch_add(1);
        // Real time, unlike the router's manual clock. The resize and the timing publication stay
        // outside the measured span.
        const auto t0 = std::chrono::steady_clock::now();
        router->render(out.data(), frames, 2);
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    // Rounded to whole ns: 64 frames advance the clock by 1333333.
    void advance(std::uint32_t frames) { clock.advanceNanos(std::llround(frames * 1e9 / kRate)); }

    // Declared before scope, which refers to it, and so destroyed after it.
    platform::ManualClock clock;
    platform::ScopedClock scope{clock};
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::unique_ptr<DriverDirectOutputRouter> router;
    std::vector<float> mix, out;
    std::uint64_t sample = 0;
};

// Reorders v, which must not be empty, as size() - 1 would wrap. With 20000 values and q = 0.999,
// k is 19980.
double quantile(std::vector<double>& v, double q) {
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the first Rig is built; the process id keeps runs going side by side apart.
    setenv(rt::kIpcPrefixEnv, ("qbench" + std::to_string(getpid()) + "_").c_str(), 1);
    std::vector<std::uint32_t> sizes;
    // Text that is not a number becomes 0, which the loop below skips without a row.
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {64, 512, 4096};

    std::printf("frames callbacks median_ns p999_ns median_pct p999_pct underflows\n");
    for (const std::uint32_t frames : sizes) {
        if (frames == 0 || frames > 4096) continue;
        Rig rig;
        // At least 20 000 timed callbacks (p99.9 rests on 20 of them) and 20 s of audio.
        const std::uint64_t callbacks = std::max<std::uint64_t>(20000, static_cast<std::uint64_t>(20 * kRate / frames));
        std::vector<double> ns;
        ns.reserve(callbacks);
        for (std::uint64_t i = 0; i < callbacks + 2000; ++i) {
            rig.push(frames);
            const double t = rig.render(frames);
            if (i >= 2000) ns.push_back(t);  // after start-up and lock
            rig.advance(frames);
        }
        const double period = frames * 1e9 / kRate;
        const double med = quantile(ns, 0.5), p999 = quantile(ns, 0.999);
        // The underflow count is not reset after start-up, so it also takes in the 2000 untimed
        // callbacks.
        std::printf("%u %llu %.0f %.0f %.4f %.4f %llu\n", frames, static_cast<unsigned long long>(ns.size()), med, p999,
                    100 * med / period, 100 * p999 / period,
                    static_cast<unsigned long long>(rig.router->renderState.underflow.events.load()));
    }
    return 0;
}
