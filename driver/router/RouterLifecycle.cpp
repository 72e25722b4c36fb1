// Construction, setup and teardown of the router, and its mapping of the statistics block.

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/Selectors.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

using namespace driver::router;

DriverDirectOutputRouter::DriverDirectOutputRouter(StorageHandle storage)
    : DriverDirectOutputRouter(std::move(storage), Options{}) {}

DriverDirectOutputRouter::DriverDirectOutputRouter(StorageHandle storage, Options options)
    : storage_(std::move(storage)), options_(options), statsShm_(*options.ipc) {
    // Must exist before setup, because setupStatsShm calls into the analyzer.
    analyzer = std::make_unique<driver::DriverFFTAnalyzer>(
        driver::FFTAnalyzerOptions{.startWorker = options.startThreads, .ipc = options.ipc});
    // Starts the activity clock at construction, so the time since the last push is not measured
    // from zero.
    producer.lastPushActivityTime.store(platform::clock().steadyNanos(), std::memory_order_relaxed);
    setup();
}

// The block is closed last because shutdown still writes the running flag and the final counters
// through statsBlock_.
DriverDirectOutputRouter::~DriverDirectOutputRouter() {
    shutdown();
    closeStatsShm();
}

// Brings the router up in dependency order: settings, statistics block, initial output device,
// then the wake semaphore and the threads. A missing block, output device or semaphore does not
// stop it; the router goes on without that part.
void DriverDirectOutputRouter::setup() {
    loadPersistedSettings();
    if (timebaseNumer_ == 0 || timebaseDenom_ == 0) {
        const auto tb = platform::clock().timebase();
        timebaseNumer_ = tb.numer;
        timebaseDenom_ = tb.denom;
    }
    // loadPersistedSettings ran while statsBlock_ was still null, so the stored settings reach the
    // block here, through the seeding in setupStatsShm.
    setupStatsShm();
    registerSystemDeviceListeners();

    const std::string persistedUid = LoadPersistedOutputUID(storage_);
    const std::string persistedName = LoadPersistedOutputName(storage_);
    if (!persistedName.empty()) targetOutputName = persistedName;

    // The initial output: the persisted target by UID, else by name, else the system's choice.
    AudioObjectID initialOutput = kAudioObjectUnknown;
    // A stored UID rules out the lookup by name. If its device is absent or unusable,
    // initialOutput stays unknown and pickOutputDevice chooses below, while targetOutputUid keeps
    // the stored target.
    if (!persistedUid.empty()) {
        targetOutputUid = persistedUid;
        const AudioObjectID byUid = findOutputDeviceByUID(persistedUid);
        if (isUsableOutputDevice(byUid)) initialOutput = byUid;
    } else if (!persistedName.empty()) {
        const AudioObjectID byName = findOutputDeviceByName(persistedName);
        if (isUsableOutputDevice(byName)) {
            // Storing the UID of the device found by name lets the next start take the UID branch.
            // A device without a readable UID is still used for this run.
            if (std::string uid = getDeviceUID(byName); !uid.empty()) {
                targetOutputUid = uid;
                PersistOutputUID(storage_, uid);
            }
            initialOutput = byName;
        }
    }
    if (initialOutput == kAudioObjectUnknown) initialOutput = pickOutputDevice();
    RT_LOG_NOTICE("QuorraToneRT: setup begin initialOutput=%u", initialOutput);

    if (initialOutput != kAudioObjectUnknown) {
        // The physical device is opened only while the system's default output is the virtual
        // device; otherwise neither its IO nor its listeners are set up here.
        if (!isDefaultOutputOwnVirtualDevice()) {
            RT_LOG_NOTICE("QuorraToneRT: setup deferred physical output; default output is not QuorraToneRT");
        } else if (setupOutputDeviceIO(initialOutput)) {
            registerOutputDeviceListeners(initialOutput);
            RT_LOG_NOTICE("QuorraToneRT: setup output IO ready outputID=%u", initialOutput);
        } else {
            // Clears the current device so that a failed setup does not leave it recorded as the
            // one in use.
            outputDevice.currentOutputDevice.store(kAudioObjectUnknown, std::memory_order_release);
            RT_LOG_WARNING("QuorraToneRT: setup output IO failed for initialOutput=%u", initialOutput);
        }
    }
    publishStaticStats();

    running_.store(true, std::memory_order_release);
    if (statsBlock_) rt::store(statsBlock_->routerRunning, 1u);

    int err = 0;
    // Created before the threads start, so that controlWake_ is already settled when they run. On
    // failure it stays empty, which shutdown checks for.
    controlWake_ = posix::NamedSemaphore::create(*options_.ipc, rt::ipcName(rt::kControlWakeSemName), &err);
    if (!controlWake_) RT_LOG_WARNING("QuorraToneRT: failed to create control wake semaphore err=%d", err);
    if (options_.startThreads) RouterControl::startThreads(*this);
}

// Undoes setup roughly in reverse. The threads stop first, so that none of them works on the
// listeners, the semaphore or the device IO while these are taken down.
void DriverDirectOutputRouter::shutdown() {
    RouterControl::stopThreads(*this);
    if (controlWake_) {
        controlWake_->unlink();
        controlWake_.reset();
    }
    running_.store(false, std::memory_order_release);
    if (statsBlock_) rt::store(statsBlock_->routerRunning, 0u);

    unregisterVirtualVolumeListeners(control.listeners.listenedVirtualDevice);
    unregisterOutputDeviceListeners(control.listeners.listenedOutputDevice);
    // The current device can differ from the listened one, for example when its alive listener
    // could not be added and it kept only the others. If both are the same, this second call finds
    // nothing registered and returns.
    unregisterOutputDeviceListeners(outputDevice.currentOutputDevice.load(std::memory_order_acquire));
    unregisterSystemDeviceListeners();

    beginOutputReconfigure();
    {
        // The device IO is torn down under ioMutex_, and reconfiguring is cleared before the lock
        // is released, so whoever takes the mutex next finds the teardown finished.
        std::lock_guard lock(ioMutex_);
        teardownOutputDeviceIO();
        publishStaticStats();
        publishCounters();
        outputDevice.reconfiguring.store(false, std::memory_order_release);
    }
    publishStaticStats();
}

// Maps the block and fills it completely; used at start and again by recoverStatsShm. If the block
// cannot be opened, statsBlock_ stays null on the first setup and the users of the block skip
// their writes.
void DriverDirectOutputRouter::setupStatsShm() {
    RTDirectStats* block = statsShm_.open();
    if (block == nullptr) return;
    // A later setup re-creates the block at the same address; the audio threads read the
    // pointer without a lock, so only the first one sets it.
    if (statsBlock_ == nullptr) statsBlock_ = block;
    RTDirectStats& s = *block;

    // The seeding comes first and the table below overrides it where both write a field:
    // pllModeRequest, for instance, ends at 1 whatever the seeding left there. With
    // outputBufferFrames at 0, virtualBufferFramesTarget is published as 0 but
    // observedVirtualIOBufferFrames as 512.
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
    };
    for (const auto& [field, value] : constants) rt::store(s.*field, value);
    rt::store(s.blockTimingTargetSamplesRequest, 8.0);
    rt::store(s.blockTimingTargetSamplesEffective, 8.0);
    rt::store(s.rateScalar, 1.0);
    rt::store(s.virtualRateScalar, 1.0);
    // Spectrum publishing waits for the application's heartbeat.
    analyzer->setAnalysisEnabled(false);
    // A fresh block holds no device values or counters, so they are written now instead of waiting
    // for the next regular update.
    updateDeviceCache();
    publishStaticStats();
    publishCounters();
    RT_LOG_NOTICE("QuorraToneRT: stats shm setup ready fd=%d", statsShm_.fd());
}

// Does nothing if the block was never mapped or is still the one under its name, so it can be
// called repeatedly. It repairs an existing mapping and does not make the first one.
void DriverDirectOutputRouter::recoverStatsShm() {
    if (statsBlock_ == nullptr || statsShm_.isCurrent()) return;
    RT_LOG_WARNING("QuorraToneRT: stats shm under its name is no longer ours (replaced, unlinked or shrunk); "
                   "setting it up again");
    setupStatsShm();
    // The zeroed block starts its one-shot counters and reset generation at 0, as at start.
    control.runtime.lastPhaseTargetSeq = 0;
    control.runtime.lastResetGeneration = 0;
    posix::postByName(*options_.ipc, rt::ipcName(rt::kDeviceConfigWakeSemName));
}

void DriverDirectOutputRouter::closeStatsShm() {
    // Clearing the pointer with the mapping makes later null checks skip the block. The destructor
    // calls this after shutdown, when the threads and the device IO have already been stopped.
    statsShm_.close();
    statsBlock_ = nullptr;
}

