// The statistics block as another process could leave it: arbitrary bytes written over the
// router's own block, then a control pass, IO cycles of the real output (each one a render
// callback), a direct render of an odd shape and the virtual device's config poller pass with
// the property reads that answer from the block. Nothing may crash, and what the render hands
// the device must stay finite.
//
// Input: frames (u16), channels (u8), cycles (u8), then the block's bytes (short inputs leave
// the rest of the block zero).

#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audioserver/AudioSystem.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "driver/plugin/CreateDriverOnly.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "fuzz/support/FuzzInput.h"
#include "fuzz/support/FuzzPrefix.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/support/FakeHostStorage.h"

namespace {

using namespace std::chrono_literals;

audioserver::RealDeviceSpec speakers(const std::string& key, const std::string& name) {
    audioserver::RealDeviceSpec spec;
    spec.key = key;
    spec.uid = key + "-UID";
    spec.name = name;
    spec.latencyFrames = 24;
    spec.safetyOffsetFrames = 16;
    return spec;
}

void writeBlock(RTDirectStats& block, const std::uint8_t* bytes, std::size_t size) {
    auto* words = reinterpret_cast<std::uint32_t*>(&block);
    for (std::size_t i = 0; i < sizeof(RTDirectStats) / 4; ++i) {
        std::uint32_t w = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t at = i * 4 + b;
            if (at < size) w |= static_cast<std::uint32_t>(bytes[at]) << (8 * b);
        }
        rt::store(words[i], w);
    }
}

void requireFinite(const float* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(samples[i])) std::abort();
}

// One whole plug-in side on a simulated machine, built afresh for each input.
struct Machine {
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend{system};
    audioserver::SteppedScheduler scheduler{system, clock};
    testsupport::FakeHostStorage host;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::unique_ptr<DriverDirectOutputRouter> router;
    driver::plugin::BuiltDriver plugin;

    Machine() {
        system.addRealDevice(speakers("speakers", "Speakers"));
        auto virtualSpec = speakers("virtual", std::string(rt::kVirtualDeviceName));
        virtualSpec.uid = std::string(rt::kVirtualDeviceUID);
        const AudioObjectID virtualId = system.addRealDevice(virtualSpec);
        const AudioObjectPropertyAddress a{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                           0};
        AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof virtualId, &virtualId);
        scheduler.runDue();
        host.attach(*context);
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
        router->controlLoopPass(clock.steadyNanos());

        driver::plugin::DriverOptions pluginOptions;
        pluginOptions.startThreads = false;
        pluginOptions.makeOutput = [](std::shared_ptr<aspl::Storage>) { return driver::plugin::OutputPath{}; };
        plugin = driver::plugin::CreateDriverOnly(pluginOptions);
    }
    ~Machine() {
        plugin = {};
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }

    void push(std::uint32_t frames) {
        std::vector<float> mix(frames * 2);
        for (std::uint32_t i = 0; i < frames; ++i) mix[2 * i] = mix[2 * i + 1] = 0.25f * std::sin(0.05f * i);
        const double t = static_cast<double>(router->producer.pushCount.load()) * frames;
        router->pushInterleaved(mix.data(), frames, 2, t, t, clock.hostTicks(), t, true);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useOwnIpcPrefix();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const std::uint32_t frames = in.take<std::uint16_t>() % 4097u;
    const std::uint32_t channels = in.take<std::uint8_t>() % 9u;
    const std::uint32_t cycles = in.take<std::uint8_t>() % 16u;

    Machine m;
    if (m.router->stats() == nullptr) return 0;
    writeBlock(*m.router->stats(), in.rest(), in.restSize());

    m.router->controlLoopPass(m.clock.steadyNanos());
    for (std::uint32_t i = 0; i < cycles; ++i) {
        m.push(512);
        m.scheduler.advance(5ms);
        m.router->controlLoopPass(m.clock.steadyNanos());
    }

    std::vector<float> out(static_cast<std::size_t>(frames) * channels, 1.0f);
    m.router->render(out.data(), frames, channels);
    requireFinite(out.data(), out.size());

    auto& device = *m.plugin.device;
    device.PollConfigPass(true);
    (void)device.MirroredLatency();
    (void)device.MirroredSafetyOffset();
    (void)device.GetSafetyOffset();
    (void)device.GetIOBufferFrames();
    return 0;
}
