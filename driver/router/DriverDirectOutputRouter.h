#pragma once
// The direct output router: takes the virtual device's mix from the server's IO thread (the
// producer, pushInterleaved), keeps it in a FIFO, and plays it on a real output device from that
// device's IO callback. It owns its threads, the FIFO, the signal chain, the analyzer, its mapping
// of the statistics block and its settings in host storage.
//
// Threads that touch the router: the server's IO thread (pushInterleaved), the real output's IO
// callback (render), the control thread and its helpers. What they share is grouped by the thread
// that writes it (RouterSharedState.h, RenderState.h, ControlState.h); everything else belongs to
// the control side.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "driver/dsp/DSPPipeline.h"
#include "driver/dsp/FFTAnalyzer.h"
#include "driver/dsp/GainPath.h"
#include "driver/router/RealTimeThreads.h"
#include "driver/router/ReferenceTiming.h"
#include "driver/router/fifo/RouterFifo.h"
#include "driver/router/RouterSettings.h"
#include "driver/router/RouterSharedState.h"
#include "driver/storage/HostStorage.h"
#include "driver/router/output/CallbackDiagnostics.h"
#include "driver/router/output/IOProcThread.h"
#include "driver/router/render/RenderState.h"
#include "driver/router/control/ControlState.h"
#include "driver/stats/StatsShm.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/posix/NamedSemaphore.h"

class DriverDirectOutputRouter {
public:
    using StorageHandle = driver::router::StorageHandle;
    static constexpr std::int64_t kUnsetTime = std::numeric_limits<std::int64_t>::min();

    // What the router starts with beyond storage; tests turn the threads off and give their own
    // IPC layer.
    struct Options {
        posix::Ipc* ipc = &posix::Ipc::real();
        bool startThreads = true;
    };

    explicit DriverDirectOutputRouter(StorageHandle storage);
    DriverDirectOutputRouter(StorageHandle storage, Options options);
    ~DriverDirectOutputRouter();
    DriverDirectOutputRouter(const DriverDirectOutputRouter&) = delete;
    DriverDirectOutputRouter& operator=(const DriverDirectOutputRouter&) = delete;

    // Consumer: fills `out` with `frames` interleaved frames of `channels` (real output's IO
    // thread; never blocks; fills the whole buffer on every path).
    void render(float* out, std::uint32_t frames, std::uint32_t channels);
    // The real output's IO callback (client data: the router); renders into the device's buffers.
    static OSStatus ioProc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                           const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                           void* router);

    // Producer: one push of the virtual device's mix (server IO thread; never blocks).
    void pushInterleaved(const float* data, std::uint32_t frames, std::uint32_t channels, double zeroTimestamp,
                         double timestamp, std::uint64_t cycleHostTime, double cycleSampleTime, bool timingMatch);

    // Settings and storage (control thread).
    void loadPersistedSettings();
    void persistLearnedScalarIfStable();
    void persistRuntimeDefaults();

    // Statistics block.
    void setupStatsShm();
    void closeStatsShm();
    // When the name no longer refers to the router's block (replaced, unlinked, of another user
    // or shrunk), sets the block up again as at start and wakes the virtual device, so both use
    // the one block under the name (control thread).
    void recoverStatsShm();
    RTDirectStats* stats() const { return statsBlock_; }

    // Real output device (control thread). Switch error codes: 0 ok, 1 no target, 2 not usable,
    // 3 no name, 4 own virtual device, 5 opening failed after one retry.
    bool setupOutputDeviceIO(AudioObjectID device);
    void teardownOutputDeviceIO();
    bool restartOutputDeviceIOForCurrentDevice();
    void beginOutputReconfigure();
    void endOutputReconfigure();
    void clearBuffersForIdle();
    bool switchOutputDevice(AudioObjectID target, bool allowRollback);
    std::uint64_t outputSwitchCount() const { return switchSuccesses_.load(std::memory_order_relaxed); }
    std::uint64_t outputSwitchFailureCount() const { return switchFailures_.load(std::memory_order_relaxed); }
    std::uint32_t outputSwitchLastErrorCode() const { return switchLastError_.load(std::memory_order_relaxed); }
    bool hasIOProc() const { return ioProcId_ != nullptr; }
    // Asks the render for a change of the output fade and switch settle, taken whole at its next
    // callback; applied at once while the output's IO is stopped (threads that are not real-time).
    void requestOutputFade(const driver::router::FadeChange& change);

    // Publishing into the statistics block (control thread, and the render for counters).
    void updateDeviceCache();
    void publishStaticStats();
    void publishCounters();

    // Device listeners (control thread).
    void registerOutputDeviceListeners(AudioObjectID device);
    void unregisterOutputDeviceListeners(AudioObjectID device);

    // Asks the urgent-buffer thread for a real output buffer of half `pushFrames` (IO thread safe).
    void requestUrgentRenderHalfOutputBuffer(std::uint32_t pushFrames);

    // --- Control side (driver/router/control/) -------------------------------------------------
    // One runtime-controls pass over what the application wrote into the block.
    void applyRuntimeControls();
    // Starts the current output's stopped IOProc behind a fade-in; false while reconfiguring.
    bool startOutputDeviceIOIfReady();
    // One pass of the control loop at `now` (steady ns); returns when the next one is due.
    std::int64_t controlLoopPass(std::int64_t now);
    // Wakes the control loop (any thread; it never blocks, see WakeSignal.h).
    void notifyControlLoop();
    // A client's volume and mute on the virtual device (the server's property thread).
    void setProxyVolume(float volume);
    void setProxyMute(bool mute);
    void registerSystemDeviceListeners();
    void unregisterSystemDeviceListeners();
    void registerOutputDeviceStreamsListeners(AudioObjectID device);
    void unregisterOutputDeviceStreamsListeners();
    void registerVirtualVolumeListeners(AudioObjectID device);
    void unregisterVirtualVolumeListeners(AudioObjectID device);
    static OSStatus systemDevicesListenerProc(AudioObjectID object, UInt32 count,
                                              const AudioObjectPropertyAddress* addresses, void* router);
    static OSStatus outputDeviceListenerProc(AudioObjectID object, UInt32 count,
                                             const AudioObjectPropertyAddress* addresses, void* router);
    static OSStatus virtualVolumeListenerProc(AudioObjectID object, UInt32 count,
                                              const AudioObjectPropertyAddress* addresses, void* router);
    driver::router::ControlState control;

    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    const driver::router::RouterSettings& settings() const { return settings_; }
    driver::router::RouterFifo& fifo() { return fifo_; }

    // --- Views: what each side may touch beyond the public members above ---------------------
    // The render (RenderPass, on the output's IO thread): its own state, the FIFO's read side,
    // the block, and whether the control side has the IO running.
    struct RenderView {
        driver::router::RenderState& state;
        driver::router::RouterFifo& fifo;
        RTDirectStats* block;
        platform::Timebase timebase;
        const std::atomic<bool>& outputIOStarted;
    };
    RenderView renderView();

    // The control side (RouterControl, on the control thread and its helpers): the settings in
    // use, storage, the IOProc and its mutex, and the control side's own timing state. It changes
    // the render's state through the requests (the two here, requestOutputFade, the clear
    // counters) and publishes settings into `renderState.applied`.
    struct ControlView {
        driver::router::RouterSettings& settings;
        const StorageHandle& storage;
        std::unique_ptr<posix::NamedSemaphore>& controlWake;
        std::mutex& ioMutex;  // held while the IOProc is created, started, stopped or destroyed
        // Read where it is used: the control side changes it only under the IO mutex.
        const AudioDeviceIOProcID& ioProcId;
        std::atomic<bool>& outputIOStarted;
        std::atomic<double>& rateScalar;
        std::atomic<std::int64_t>& idleHoldOffDeadline;
        driver::router::RenderState& renderState;

        // Clears the render's accumulated statistics: at once while the output's IO is stopped
        // (no callback can run), else as a request the render serves at its next callback.
        void requestStatisticsClear() const;
        // Where the IOProc was stopped: the render owns nothing until the next start, and a fade
        // change it did not take is applied here.
        void outputIOStopped() const;
    };
    ControlView controlView();


    // --- State that crosses threads, by writer (RouterSharedState.h, RenderState.h and
    // ControlState.h say who writes and who reads each group) -----------------------------
    driver::router::ProducerState producer;              // pushInterleaved
    driver::router::OutputCallbackState outputCallback;  // the output's IO callback
    driver::router::OutputDeviceState outputDevice;      // the control side
    driver::router::RouterSignals signals;               // handshakes between them
    driver::router::RenderState renderState;             // the render

    // Signal chain, spectrum analyzer and the slewed volume gain, built with the router.
    driver::DriverDSPPipeline pipeline;
    std::unique_ptr<driver::DriverFFTAnalyzer> analyzer;
    driver::DriverGainPath gainPath;

    // Output target and learning bookkeeping (control side).
    std::string targetOutputUid;
    std::string targetOutputName;
    std::int64_t learnedLockedSince = kUnsetTime;
    std::int64_t learnedLastPersistTime = kUnsetTime;
    double learnedLastPersistedValue = 0.0;

private:
    // What the device layer asks of the render side between runs.
    void resetRenderForReconfigure();
    void prepareRenderForNewRun(std::uint32_t callbackFrames);
    void resetRenderRunState();

    void setup();
    void shutdown();

    StorageHandle storage_;
    Options options_;
    driver::router::RouterSettings settings_;
    driver::router::RouterFifo fifo_;
    driver::StatsShm statsShm_;
    RTDirectStats* statsBlock_ = nullptr;
    std::atomic<bool> running_{false};
    std::uint32_t timebaseNumer_ = 0;
    std::uint32_t timebaseDenom_ = 0;
    std::unique_ptr<posix::NamedSemaphore> controlWake_;
    driver::router::RealTimeThreads rtThreads_;

    std::mutex ioMutex_;  // held while the IOProc is created, started, stopped or destroyed
    AudioDeviceIOProcID ioProcId_ = nullptr;
    // The IOProc is started: the render owns its statistics. Written only where the control side
    // starts and stops the IOProc.
    std::atomic<bool> outputIOStarted_{false};
    std::atomic<std::uint64_t> switchSuccesses_{0};
    std::atomic<std::uint64_t> switchFailures_{0};
    std::atomic<std::uint32_t> switchLastError_{0};
    std::atomic<double> rateScalar_{1.0};
    std::atomic<std::int64_t> idleHoldOffDeadline_{kUnsetTime};
};
