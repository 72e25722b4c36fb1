// The panel's refresh tick, offscreen, against a statistics block and a bands block that the
// bench writes as a playing plug-in would (new levels and bands before every tick):
//   BM_PanelTick            one tick: snapshot, band probe, LED, added latency, the sections'
//                           updates (the views fed with bands, levels and clip flags, the
//                           diagnostics and the read-back at their strides);
//   BM_PanelTickAndPaint    the same tick and the offscreen repaint it causes;
//   BM_PanelAt60PerSecond   the tick loop at 60 per second on the real clock for a few seconds:
//                           the process's CPU time over wall time, and the wake-ups the ticks
//                           ask of the plug-in (posts of its two semaphores per second).
// Arg 1 is the whole panel with every section (the equalizer section feeds the views); arg 0 is
// the controller alone, without any section; arg 2 (the loop only) is the loop's own cost
// without the tick.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <clocale>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "app/engine/EngineClient.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/controller/SectionFactory.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/shell/AppDelegate.h"
#include "platform/app/Clipboard.h"
#include "platform/app/MachineIdentifier.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/TestServices.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/app/qt/QtUrlLoading.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "protocol/RTFFTBands.h"

namespace {

// A shared object the bench creates and writes, as the plug-in does.
class OwnObject {
public:
    OwnObject(std::string name, std::size_t size) : name_(std::move(name)), size_(size) {
        shm_unlink(name_.c_str());
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) data_ = p;
    }
    ~OwnObject() {
        if (data_) munmap(data_, size_);
        shm_unlink(name_.c_str());
    }
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }

private:
    std::string name_;
    std::size_t size_;
    void* data_ = nullptr;
};

class OwnSemaphore {
public:
    explicit OwnSemaphore(std::string name) : name_(std::move(name)) {
        sem_unlink(name_.c_str());
        sem_ = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    ~OwnSemaphore() {
        if (sem_ != SEM_FAILED) sem_close(sem_);
        sem_unlink(name_.c_str());
    }
    long takePosts() {
        long n = 0;
        while (sem_ != SEM_FAILED && sem_trywait(sem_) == 0) ++n;
        return n;
    }

private:
    std::string name_;
    sem_t* sem_ = SEM_FAILED;
};

// What the equalizer section's update does each tick with the live views.
// The panel on screen (offscreen platform) against the bench's blocks.
struct OpenPanel {
    explicit OpenPanel(bool feedViews) {
        auto* stats = statsObject.as<RTDirectStats>();
        auto* bands = bandsObject.as<RTFFTBands>();
        if (!stats || !bands) return;
        rt::store(stats->outputSampleRateHz, 48000u);
        rt::store(stats->virtualSampleRateHz, 48000u);
        rt::store(stats->hostTimeLatencyValid, 1u);
        rt::store(bands->layoutVersion, kRTFFTBandsLayoutVersion);
        rt::store(bands->analysisActive, 1u);
        rt::store(bands->bandCount, kRTFFTBandCount);

        delegate = std::make_unique<shell::AppDelegate>(
            models.services(loop, defaults),
            shell::Seams{panelSeam, driver, settings}, [] {}, [](const std::string&) {});
        delegate->isQuorraToneDefault = true;  // routed through the plug-in, so the views read it
        // With every section, as the program builds the panel; without, the controller alone.
        panel::PanelSectionFactory factory;
        if (feedViews)
            factory = panel::makePanelSectionFactory(
                *delegate, panel::PanelPlatform{urlLoader, urlOpener, machine, clipboard, {}, {}});
        controller = std::make_unique<panel::PopoverViewController>(*delegate, std::move(factory));
        controller->loadView();
        controller->show();
        QCoreApplication::processEvents();
        controlWake.takePosts();
        configWake.takePosts();
        ready = controller->refreshTimerRunning();
    }

    // New levels and bands, as a playing plug-in publishes them between two ticks.
    void publish() {
        ++step;
        auto* stats = statsObject.as<RTDirectStats>();
        auto* bands = bandsObject.as<RTFFTBands>();
        const float swing = 0.5f + 0.4f * float(std::sin(step * 0.37));
        rt::store(stats->outputPeakL, swing);
        rt::store(stats->outputPeakR, swing * 0.9f);
        rt::store(stats->outputRmsL, swing * 0.7f);
        rt::store(stats->outputRmsR, swing * 0.6f);
        rt::store(stats->hostTimeLatencyAvgSamples, 480.0 + double(step % 7));
        for (std::uint32_t i = 0; i < kRTFFTBandCount; ++i)
            rt::store(bands->bandLevels[i], 0.3f + 0.3f * float(std::sin(step * 0.21 + i * 0.5)));
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    OwnObject statsObject{rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize};
    OwnObject bandsObject{rt::ipcName(rt::kFFTBandsShmName), kRTFFTBandsSize};
    OwnSemaphore controlWake{rt::ipcName(rt::kControlWakeSemName)};
    OwnSemaphore configWake{rt::ipcName(rt::kDeviceConfigWakeSemName)};
    platform::app::SteppedRunLoop loop{clock};
    platform::app::MemoryDefaults defaults;
    platform::app::TestServiceModels models;
    shell::PanelSeam panelSeam;
    shell::DriverSeam driver;
    shell::SettingsSeam settings;
    platform::app::QtUrlLoader urlLoader;
    platform::app::RecordedUrlOpener urlOpener;
    platform::app::GivenMachineIdentifier machine{std::string("0123456789abcdef0123456789abcdef")};
    platform::app::RecordingClipboard clipboard;
    std::unique_ptr<shell::AppDelegate> delegate;
    std::unique_ptr<panel::PopoverViewController> controller;
    std::uint64_t step = 0;
    bool ready = false;
};

constexpr std::int64_t kTickNanos = 1'000'000'000 / 60;

void tick(benchmark::State& state, bool paint) {
    OpenPanel panel(state.range(0) != 0);
    if (!panel.ready) {
        state.SkipWithError("the panel's timer did not start");
        return;
    }
    for (auto _ : state) {
        panel.publish();
        panel.clock.advanceNanos(kTickNanos);
        panel.controller->updateRealtimeStats();
        if (paint) QCoreApplication::processEvents();
    }
    state.counters["controlWakes/tick"] =
        benchmark::Counter(double(panel.controlWake.takePosts()), benchmark::Counter::kAvgIterations);
}

void BM_PanelTick(benchmark::State& state) { tick(state, false); }
BENCHMARK(BM_PanelTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PanelTickAndPaint(benchmark::State& state) { tick(state, true); }
BENCHMARK(BM_PanelTickAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Arg 2: the same loop and panel without the tick, the cost of waking 60 times a second.
void BM_PanelAt60PerSecond(benchmark::State& state) {
    const bool withTick = state.range(0) != 2;
    OpenPanel panel(state.range(0) == 1);
    if (!panel.ready) {
        state.SkipWithError("the panel's timer did not start");
        return;
    }
    constexpr double kSeconds = 5.0;
    double cpuShare = 0, controlPerSecond = 0, configPerSecond = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const double cpuStart = processCpuSeconds();
        auto next = start;
        const int ticks = int(kSeconds * 60);
        for (int i = 0; i < ticks; ++i) {
            next += std::chrono::nanoseconds(kTickNanos);
            std::this_thread::sleep_until(next);
            panel.publish();
            panel.clock.advanceNanos(kTickNanos);
            if (withTick) panel.controller->updateRealtimeStats();
            QCoreApplication::processEvents();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpuShare = 100.0 * (processCpuSeconds() - cpuStart) / wall;
        controlPerSecond = double(panel.controlWake.takePosts()) / wall;
        configPerSecond = double(panel.configWake.takePosts()) / wall;
    }
    state.counters["cpu_%_of_core"] = cpuShare;
    state.counters["controlWakes/s"] = controlPerSecond;
    state.counters["configWakes/s"] = configPerSecond;
}
BENCHMARK(BM_PanelAt60PerSecond)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string prefix = "qbench" + std::to_string(getpid()) + "_";
    setenv(rt::kIpcPrefixEnv, prefix.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    platform::app::applyFixedLook();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
