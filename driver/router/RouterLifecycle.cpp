// Construction, setup and teardown of the router, and its mapping of the statistics block.

#include <unistd.h>

#include <cerrno>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

using namespace DriverDirectOutputRouterInternal;

DriverDirectOutputRouter::DriverDirectOutputRouter(StorageHandle storage)
    : DriverDirectOutputRouter(std::move(storage), Options{}) {}

DriverDirectOutputRouter::DriverDirectOutputRouter(StorageHandle storage, Options options)
    : storage_(std::move(storage)), options_(options), statsShm_(*options.ipc) {
    analyzer = std::make_unique<driver::DriverFFTAnalyzer>(
        driver::FFTAnalyzerOptions{.startWorker = options.startThreads, .ipc = options.ipc});
    lastPushActivityTime.store(platform::clock().steadyNanos(), std::memory_order_relaxed);
    setup();
}

DriverDirectOutputRouter::~DriverDirectOutputRouter() {
    shutdown();
    closeStatsShm();
}

void DriverDirectOutputRouter::setup() {
    loadPersistedSettings();
    if (timebaseNumer_ == 0 || timebaseDenom_ == 0) {
        const auto tb = platform::clock().timebase();
        timebaseNumer_ = tb.numer;
        timebaseDenom_ = tb.denom;
    }
    setupStatsShm();

    const std::string persistedUid = LoadPersistedOutputUID(storage_);
    const std::string persistedName = LoadPersistedOutputName(storage_);
    if (!persistedName.empty()) targetOutputName = persistedName;
    if (!persistedUid.empty()) targetOutputUid = persistedUid;
    // Opening a real output device waits for the device layer; until then there is none.
    const AudioObjectID initialOutput = 0;
    RT_LOG_NOTICE("QuorraToneRT: setup begin initialOutput=%u", initialOutput);

    running_.store(true, std::memory_order_release);
    if (statsBlock_) rt::store(statsBlock_->routerRunning, 1u);

    int err = 0;
    controlWake_ = posix::NamedSemaphore::create(*options_.ipc, rt::ipcName(rt::kControlWakeSemName), &err);
    if (!controlWake_) RT_LOG_WARNING("QuorraToneRT: failed to create control wake semaphore err=%d", err);
}

void DriverDirectOutputRouter::shutdown() {
    running_.store(false, std::memory_order_release);
    if (statsBlock_) rt::store(statsBlock_->routerRunning, 0u);
    if (controlWake_) {
        controlWake_->unlink();
        controlWake_.reset();
    }
}

void DriverDirectOutputRouter::setupStatsShm() {
    statsBlock_ = statsShm_.open();
    if (statsBlock_ == nullptr) return;
    RTDirectStats& s = *statsBlock_;

    seedBlockFromSettings(s, settings_);
    const std::pair<std::uint32_t RTDirectStats::*, std::uint32_t> constants[] = {
        {&RTDirectStats::pllModeRequest, 1},
        {&RTDirectStats::pllModeEffective, 1},
        {&RTDirectStats::publishChunkFramesRequest, 16},
        {&RTDirectStats::publishChunkFramesEffective, 16},
        {&RTDirectStats::routerSnapOutputOffsetFramesRequest, 4},
        {&RTDirectStats::routerSnapOutputOffsetFramesEffective, settings_.routerSnapOutputOffsetFrames},
        {&RTDirectStats::routerSnapIngressOffsetFramesRequest, 32},
        {&RTDirectStats::routerSnapIngressOffsetFramesEffective, settings_.routerSnapIngressOffsetFrames},
        {&RTDirectStats::resolvedLatencyTargetFrames, kRTAutomaticOrUnresolved},
        {&RTDirectStats::resolvedFixedCursorLatencyFrames, kRTAutomaticOrUnresolved},
        {&RTDirectStats::callbackPhaseTargetFrames, kRTAutomaticOrUnresolved},
        {&RTDirectStats::virtualBufferFramesTarget, settings_.outputBufferFrames},
        {&RTDirectStats::observedVirtualIOBufferFrames, settings_.outputBufferFrames ? settings_.outputBufferFrames : 512u},
        {&RTDirectStats::observedPowerSavingEnabled, settings_.idleTimeout != 0 ? 1u : 0u},
        {&RTDirectStats::reportedSafetyOffsetModeEffective, settings_.reportedSafetyOffsetMode > 1 ? 0u : settings_.reportedSafetyOffsetMode},
    };
    for (const auto& [field, value] : constants) rt::store(s.*field, value);
    rt::store(s.blockTimingTargetSamplesRequest, 8.0);
    rt::store(s.blockTimingTargetSamplesEffective, 8.0);
    rt::store(s.rateScalar, 1.0);
    rt::store(s.virtualRateScalar, 1.0);
    // Spectrum publishing waits for the application's heartbeat.
    analyzer->setAnalysisEnabled(false);
    RT_LOG_NOTICE("QuorraToneRT: stats shm setup ready fd=%d", statsShm_.fd());
}

void DriverDirectOutputRouter::closeStatsShm() {
    statsShm_.close();
    statsBlock_ = nullptr;
}

void DriverDirectOutputRouter::requestUrgentRenderHalfOutputBuffer(std::uint32_t pushFrames) {
    urgentBufferFrames.store(pushFrames / 2, std::memory_order_relaxed);
    urgentRequestCount.fetch_add(1, std::memory_order_release);
    urgentCv.notify_one();
}

void DriverDirectOutputRouter::notifyControlLoopFromAudioThread() {
    // No lock here: a wake-up missed by a waiter that is about to sleep is caught by its deadline.
    controlWakeCounter.fetch_add(1, std::memory_order_release);
    controlCv.notify_one();
}
