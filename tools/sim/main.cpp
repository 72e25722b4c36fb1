// quorra-sim: the whole system in one process on a simulated machine. Loads a scenario's sound
// cards, loads the plug-in bundles of a plug-in folder into the audio server stand-in, makes
// QuorraToneRT the default output, plays a test program into it and reports what reached the
// real output devices (one WAV file per device) and what the plug-in's statistics block says.
//
// The run is stepped on a manual clock; the plug-in's own threads run in real time, so by default
// the steps keep pace with real time (--speed runs faster).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/OutputSwitch.h"
#include "audioserver/AudioSystem.h"
#include "audioserver/capture/WavCaptureFolder.h"
#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "audioserver/host/ProcessMachine.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tools/common/NumberArg.h"
#include "tools/sim/MarkerTimes.h"
#include "tools/sim/StatsTrace.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string scenario = QUORRA_SCENARIO_DIR "/default.json";
    std::string plugins;
    std::string storage;
    std::string outDir = "quorra-sim-output";
    double seconds = 5;
    std::string signal = "sweep";
    double speed = 1;  // simulated seconds per real second: the plug-in's control thread runs in real time
    std::string switchTo;  // a scenario device key: the output is switched there, as the application would
    double switchAt = 0;   // seconds into the signal
    std::string trace;     // JSON lines: the statistics block every 4 ms slice, then the impulse times
    double virtualBuffer = 0;  // frames the playing program asks of the virtual device; 0 leaves its own
};

void usage() {
    std::fprintf(stderr,
                 "usage: quorra-sim --plugins DIR [--scenario FILE] [--storage DIR] [--out DIR] [--seconds N]\n"
                 "                  [--signal sweep|sine|markers|silence] [--speed X]\n"
                 "                  [--switch-to DEVICE-KEY --switch-at SECONDS] [--trace FILE]\n"
                 "                  [--virtual-buffer FRAMES]\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--scenario" && next(o.scenario)) continue;
        if (a == "--plugins" && next(o.plugins)) continue;
        if (a == "--storage" && next(o.storage)) continue;
        if (a == "--out" && next(o.outDir)) continue;
        if (a == "--signal" && next(o.signal)) continue;
        if (a == "--trace" && next(o.trace)) continue;
        // Numeric flags: the value must parse whole and lie in [low, high] (0 < seconds).
        struct NumberFlag {
            const char* flag;
            double* into;
            double low, high;
            const char* wants;
            bool integral = false;
        };
        const NumberFlag numbers[] = {
            {"--seconds", &o.seconds, 1e-9, 3600, "a number of seconds up to 3600"},
            {"--switch-at", &o.switchAt, 0, 3600, "a number of seconds up to 3600"},
            {"--speed", &o.speed, 0.1, 1000, "a factor from 0.1 to 1000"},
            {"--virtual-buffer", &o.virtualBuffer, 16, 4096, "a whole number of frames from 16 to 4096", true},
        };
        bool numeric = false;
        for (const NumberFlag& n : numbers) {
            if (a != n.flag || !next(v)) continue;
            if (!tools::parseDecimal(v, *n.into) || !(*n.into >= n.low) || *n.into > n.high ||
                (n.integral && std::floor(*n.into) != *n.into)) {
                std::fprintf(stderr, "quorra-sim: %s wants %s\n", n.flag, n.wants);
                return false;
            }
            numeric = true;
        }
        if (numeric) continue;
        if (a == "--switch-to" && next(o.switchTo)) continue;
        if (a == "--help" || a == "-h") return false;
        std::fprintf(stderr, "quorra-sim: unknown or incomplete argument '%s'\n", a.c_str());
        return false;
    }
    if (o.plugins.empty()) {
        std::fprintf(stderr, "quorra-sim: --plugins is required\n");
        return false;
    }
    return true;
}

struct Level {
    std::size_t frames = 0;
    double peak = 0;
    double rms = 0;
    std::size_t audibleFrames = 0;
};

Level measure(const std::string& wav) {
    std::string error;
    auto source = audioserver::SignalSource::fromWavFile(wav, error);
    Level level;
    if (!source) return level;
    const auto& samples = source->stereoFrames();
    double sum = 0;
    for (std::size_t f = 0; f < source->frames(); ++f) {
        const double l = samples[2 * f], r = samples[2 * f + 1];
        level.peak = std::max({level.peak, std::fabs(l), std::fabs(r)});
        sum += l * l + r * r;
        if (std::fabs(l) > 1e-5 || std::fabs(r) > 1e-5) ++level.audibleFrames;
    }
    level.frames = source->frames();
    level.rms = level.frames ? std::sqrt(sum / (2.0 * level.frames)) : 0;
    return level;
}

double toDb(double v) { return v > 0 ? 20 * std::log10(v) : -INFINITY; }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    auto parsed = audioserver::loadScenarioFile(o.scenario);
    if (!parsed.ok()) {
        std::fprintf(stderr, "quorra-sim: %s\n", parsed.error.c_str());
        return 1;
    }
    std::string switchUid;
    if (!o.switchTo.empty()) {
        for (const auto& d : parsed.scenario.devices)
            if (d.key == o.switchTo) switchUid = d.uid;
        if (switchUid.empty()) {
            std::fprintf(stderr, "quorra-sim: --switch-to: no device '%s' in the scenario\n", o.switchTo.c_str());
            return 2;
        }
    }
    std::error_code ec;
    if (fs::create_directories(o.outDir, ec); ec || !fs::is_directory(o.outDir, ec)) {
        std::fprintf(stderr, "quorra-sim: --out %s: cannot make a folder there (%s)\n", o.outDir.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    if (o.storage.empty()) o.storage = (fs::path(o.outDir) / "storage").string();

    audioserver::WavSinks sinks;
    audioserver::AudioSystemOptions systemOptions;
    systemOptions.captureFactory = audioserver::wavCaptureFolder(o.outDir, sinks);
    // With a trace, each card's capture also logs when the impulses reach it.
    std::map<std::string, std::shared_ptr<quorrasim::CaptureWatch>> captureWatches;
    if (!o.trace.empty()) {
        systemOptions.captureFactory = [wav = systemOptions.captureFactory, &captureWatches](const audioserver::RealDeviceSpec& spec) {
            auto watch = std::make_shared<quorrasim::CaptureWatch>(wav(spec), spec.nominalRate * (1 + spec.timing.ppm / 1e6));
            captureWatches[spec.key] = watch;
            return std::shared_ptr<audioserver::CaptureSink>(watch);
        };
    }
    auto* const machine = &audioserver::ProcessMachine::shared(std::move(systemOptions));
    audioserver::AudioSystem& system = machine->system;
    audioserver::SteppedScheduler& scheduler = machine->scheduler;
    system.loadScenario(parsed.scenario);
    scheduler.runDue();

    audioserver::PluginHost host(system, {o.plugins, o.storage, true});
    for (const auto& error : host.loadAll()) std::fprintf(stderr, "quorra-sim: %s\n", error.c_str());
    const AudioObjectID virtualDevice = host.deviceWithUID(std::string(rt::kVirtualDeviceUID));
    if (virtualDevice == 0) {
        std::fprintf(stderr, "quorra-sim: no QuorraToneRT device was loaded from %s\n", o.plugins.c_str());
        return 1;
    }
    const AudioObjectPropertyAddress defaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                   kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    if (AudioObjectSetPropertyData(kAudioObjectSystemObject, &defaultOutput, 0, nullptr, sizeof virtualDevice,
                                   &virtualDevice) != 0) {
        std::fprintf(stderr, "quorra-sim: cannot make QuorraToneRT the default output\n");
        return 1;
    }

    audioserver::TestSignal signal;
    if (o.signal == "sweep") signal = {audioserver::TestSignal::Kind::Sweep, 40, 16000, o.seconds, 0.5, 0.25};
    else if (o.signal == "sine") signal = {audioserver::TestSignal::Kind::Sine, 1000, 0, 1, 0.5, 0.25};
    else if (o.signal == "markers") signal = {audioserver::TestSignal::Kind::Markers, 0, 0, o.seconds, 1, 0.25};
    else if (o.signal == "silence") signal.kind = audioserver::TestSignal::Kind::Silence;
    else {
        std::fprintf(stderr, "quorra-sim: unknown signal '%s'\n", o.signal.c_str());
        return 2;
    }
    auto program = audioserver::SignalSource::fromSignal(signal, 48000);
    std::FILE* trace = nullptr;
    if (!o.trace.empty() && !(trace = std::fopen(o.trace.c_str(), "w"))) {
        std::fprintf(stderr, "quorra-sim: cannot write %s\n", o.trace.c_str());
        return 1;
    }
    posix::SharedMapping mapping;
    const RTDirectStats* stats = nullptr;
    const auto statsBlock = [&] {
        const posix::SharedMapping::Options owned{.wholeObject = false, .requireOwner = true};
        if (!stats)
            stats = static_cast<const RTDirectStats*>(mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                                  posix::SharedMapping::Access::ReadOnly, owned));
        return stats;
    };
    std::int64_t programStartNanos = 0;
    // The plug-in's control thread runs on real time; each simulated step waits for it in
    // proportion, so the control side keeps up with the audio.
    // In slices of 4 ms: the control side's own short waits (the 24 ms fade before an output
    // switch) then see the audio move on while they wait, as on a real machine.
    const auto step = [&](int millis) {
        for (int done = 0; done < millis; done += 4) {
            const int slice = std::min(4, millis - done);
            scheduler.advance(std::chrono::milliseconds(slice));
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(slice * 1000 / o.speed)));
            if (trace && programStartNanos != 0 && statsBlock())
                quorrasim::writeStatsSample(trace, (machine->clock.steadyNanos() - programStartNanos) * 1e-9, *stats);
        }
    };
    // The program asks for its IO buffer as a client of the server would; the plug-in may keep
    // its own size (a fixed virtual buffer), which the trace's virtualFrames then shows.
    if (o.virtualBuffer != 0) {
        const AudioObjectPropertyAddress bufferSize{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                                                    kAudioObjectPropertyElementMain};
        const auto frames = static_cast<UInt32>(o.virtualBuffer);
        if (AudioObjectSetPropertyData(virtualDevice, &bufferSize, 0, nullptr, sizeof frames, &frames) != 0)
            std::fprintf(stderr, "quorra-sim: the virtual device refused a buffer of %u frames\n", frames);
    }
    // Let the plug-in's control side see QuorraToneRT as the default output before audio starts.
    for (int i = 0; i < 5; ++i) step(100);
    if (const OSStatus s = program->start(virtualDevice); s != 0) {
        std::fprintf(stderr, "quorra-sim: cannot start playing into QuorraToneRT (status %d)\n", static_cast<int>(s));
        return 1;
    }
    programStartNanos = machine->clock.steadyNanos();
    if (trace) std::fprintf(trace, "{\"programStart\":%.9f}\n", programStartNanos * 1e-9);
    quorrasim::PushWatch pushWatch(*program);
    if (trace && pushWatch.start(virtualDevice) != 0) std::fprintf(stderr, "quorra-sim: cannot watch the pushes\n");
    const auto steps = static_cast<int>(std::ceil(o.seconds * 10));
    const int switchStep = switchUid.empty() ? -1 : static_cast<int>(std::lround(o.switchAt * 10));
    for (int i = 0; i < steps; ++i) {
        if (i == switchStep && !QuorraToneRTSetOutputDeviceUID(switchUid.c_str()))
            std::fprintf(stderr, "quorra-sim: the switch request to %s was refused\n", o.switchTo.c_str());
        step(100);
        for (auto& [key, sink] : sinks) sink->flush();
    }
    program->stop();
    if (trace) {
        quorrasim::writeMarkers(trace, "push", "", pushWatch.log());
        for (const auto& [key, watch] : captureWatches) quorrasim::writeMarkers(trace, "capture", key, watch->log());
    }
    for (int i = 0; i < 12; ++i) step(100);  // the control loop publishes once a second
    for (auto& [key, sink] : sinks) sink->close();
    if (trace) std::fclose(trace);

    std::printf("played %.1f s of %s into QuorraToneRT (%llu frames)\n", o.seconds, o.signal.c_str(),
                static_cast<unsigned long long>(program->framesPlayed()));
    if (statsBlock()) {
        std::printf("plug-in: output device %u \"%s\", pushes %llu, FIFO written %llu read %llu, underflows %llu, "
                    "lock status %u, ratio %.9f\n",
                    rt::load(stats->outputDeviceId), rt::readString(stats->outputDeviceName).c_str(),
                    static_cast<unsigned long long>(rt::load(stats->virtualPushCount)),
                    static_cast<unsigned long long>(rt::load(stats->fifoWriteFrames)),
                    static_cast<unsigned long long>(rt::load(stats->fifoReadFrames)),
                    static_cast<unsigned long long>(rt::load(stats->underflowEventCount)), rt::load(stats->phaseLockStatus),
                    rt::load(stats->virtualRateScalar));
        std::printf("plug-in: last underflow source %u deficit %llu frames (total %llu), FIFO level %u target %u, "
                    "fixed cursor %u, callbacks %llu of %u frames\n",
                    rt::load(stats->underflowLastEventSource),
                    static_cast<unsigned long long>(rt::load(stats->underflowLastDeficitFrames)),
                    static_cast<unsigned long long>(rt::load(stats->underflowDeficitFramesTotal)),
                    rt::load(stats->currentBufferLevel), rt::load(stats->targetLatency), rt::load(stats->fixedCursorActive),
                    static_cast<unsigned long long>(rt::load(stats->ioProcCallbackCount)), rt::load(stats->activeCallbackFrames));
    } else {
        std::printf("plug-in: no statistics block\n");
    }
    for (const auto& [key, sink] : sinks) {
        const std::string path = (fs::path(o.outDir) / (key + ".wav")).string();
        const Level level = measure(path);
        std::printf("captured %s: %s, %.2f s, peak %.1f dBFS, rms %.1f dBFS, %zu audible frames\n", key.c_str(),
                    path.c_str(), level.frames / 48000.0, toDb(level.peak), toDb(level.rms), level.audibleFrames);
    }
    return 0;
}
