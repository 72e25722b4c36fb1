#pragma once
// The virtual output device. Its clock follows the real output: every zero-time-stamp query runs
// the clock servo on the real device's timing from the statistics block, and the host time the
// server is told is the servo's. Latency, safety offset, buffer size and clock-source properties
// are answered from the block, so the virtual device reports what the real output path needs.
//
// Threads:
// - the server's IO thread: GetZeroTimeStampImpl, BeginIOOperationImpl and the servo. No lock,
//   no allocation, no log. They reach the poller only through the atomic seed-pending and
//   reset-pending flags, the atomic IO buffer frames and fields of the block.
// - the server's property threads: the property handlers.
// - "config-wake" (waits on the DeviceConfigWake semaphore) and "config-poller" (maps the block
//   and keeps the device's configuration in step with it). Both are started by StartThreads and
//   stopped and joined by the destructor, which sets their stop flags under the waiters' mutex.
//
// The block is mapped by the poller only; see BlockMapping for why a mapping outlives the
// moment it is replaced.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/device/BlockMapping.h"
#include "driver/device/OutputTimingSink.h"
#include "driver/device/ProxyControlSink.h"
#include "driver/servo/SyncController.h"
#include "platform/aspl/Device.h"
#include "platform/aspl/Storage.h"
#include "platform/posix/NamedSemaphore.h"
#include "protocol/SeqPair.h"

namespace driver::device {

class RTDevice : public aspl::Device {
public:
    RTDevice(std::shared_ptr<aspl::Context> context, aspl::DeviceParameters params,
             std::shared_ptr<aspl::Storage> storage, posix::Ipc& ipc = posix::Ipc::real());
    ~RTDevice() override;

    // --- Set up by the factory ----------------------------------------------------------------
    // The handler takes the write-mix buffers (the kit's IO handler); `timing` hears each
    // cycle's timing; `proxies` follows volume and mute writes. Any may be null.
    void SetOutputHandler(std::shared_ptr<aspl::IORequestHandler> handler, std::shared_ptr<OutputTimingSink> timing,
                          std::shared_ptr<ProxyControlSink> proxies);
    // Unlinks a stale DeviceConfigWake and creates it afresh; false (and logged) on failure.
    bool CreateConfigWakeSemaphore();
    // "config-wake" when the semaphore exists, "config-poller" always.
    void StartThreads();
    // A warm-start ratio for the servo, applied at the next zero-time-stamp query.
    void SetWarmSeed(double ratio);
    // A full servo reset at the next zero-time-stamp query.
    void RequestServoReset();

    // --- Properties ---------------------------------------------------------------------------
    bool HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                     const AudioObjectPropertyAddress* address) const override;
    OSStatus IsPropertySettable(AudioObjectID objectID, std::int32_t clientPID,
                                const AudioObjectPropertyAddress* address, bool* outSettable) const override;
    OSStatus GetPropertyDataSize(AudioObjectID objectID, std::int32_t clientPID,
                                 const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32* outDataSize) const override;
    OSStatus GetPropertyData(AudioObjectID objectID, std::int32_t clientPID, const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize, const void* qualifierData, UInt32 inDataSize,
                             UInt32* outDataSize, void* outData) const override;
    OSStatus SetPropertyData(AudioObjectID objectID, std::int32_t clientPID, const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize, const void* qualifierData, UInt32 inDataSize,
                             const void* inData) override;
    UInt32 GetSafetyOffset() const override;

    // 'ltnc' and 'saft' of the device and its streams: the block's values (at most 4096) when it
    // is mapped with layout 18 or more, else the kit's latency and 0.
    struct MirroredTiming {
        UInt32 value;
        bool fromBlock;
    };
    MirroredTiming MirroredLatency() const;
    MirroredTiming MirroredSafetyOffset() const;

    UInt32 GetIOBufferFrames() const { return ioBufferFrames_.load(std::memory_order_seq_cst); }

    // --- Announcements ------------------------------------------------------------------------
    // 'fsiz' and 'fsz#' in the global, output and input scopes.
    void NotifyVirtualIOBufferProperties();
    // A configuration change, the buffer properties, the device's and its streams' latency and
    // safety offset, and the stream layout.
    void NotifyTimingConfigurationProperties();

    // --- Config poller ------------------------------------------------------------------------
    bool EnsureShmMapped(bool recheck) { return mapping_.ensure(recheck); }
    void ConfigWakeSemaphoreLoop();
    void PollConfig();
    // One poller pass; `woken` when a post (or the first pass) started it.
    void PollConfigPass(bool woken);
    std::uint64_t PollerPassCount() const { return pollerPasses_.load(std::memory_order_acquire); }

    // The block as mapped now (null when not). Tests and the poller.
    RTDirectStats* MappedStats() const { return mapping_.stats(); }
    // The servo; read it only while no zero-time-stamp query runs.
    const servo::SyncController& Servo() const { return servo_; }

protected:
    OSStatus SetNominalSampleRateImpl(Float64 rate) override;
    OSStatus GetZeroTimeStampImpl(UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime,
                                  UInt64* outSeed) override;
    OSStatus BeginIOOperationImpl(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo* cycleInfo) override;

private:
    // The block when it is mapped with at least layout `version`, else null.
    RTDirectStats* blockAtLeast(std::uint32_t version) const;
    bool isOwnObject(AudioObjectID objectID) const;
    OSStatus setBufferFrames(UInt32 inDataSize, const void* inData);
    void wakePoller();

    std::shared_ptr<aspl::IORequestHandler> outputHandler_;
    std::shared_ptr<OutputTimingSink> outputTiming_;
    std::shared_ptr<ProxyControlSink> proxies_;
    std::shared_ptr<aspl::Storage> storage_;
    posix::Ipc& ipc_;

    std::atomic<std::uint32_t> ioBufferFrames_;
    servo::SyncController servo_;

    // IO thread only.
    rt::SeqPairReader timingPair_;
    std::uint32_t lastResetGenerationSeenByIO_ = 0;

    std::atomic<std::int64_t> lastSuccessfulQueryNs_;
    const std::int64_t createdNs_;
    std::atomic<double> warmSeed_{1.0};
    std::atomic<bool> seedPending_{false};
    std::atomic<bool> resetPending_{false};

    BlockMapping mapping_;
    std::unique_ptr<posix::NamedSemaphore> configWake_;

    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::atomic<std::uint64_t> wakeCounter_{0};
    std::atomic<bool> stopConfigWake_{false};
    std::atomic<bool> stopPoller_{false};
    std::atomic<std::uint64_t> pollerPasses_{0};
    // The config poller's own memory (its thread only).
    struct PollerState {
        std::string lastOutputUid;
        double lastRate = 0;
        std::uint32_t lastLearningResetSeq = 0;
        std::uint32_t lastNotifiedLatency = 0;
        std::uint32_t lastNotifiedSafety = 0;
        std::int64_t lastNotificationNs = 0;
        std::uint32_t passCounter = 0;
        std::uint32_t lastResetGeneration = 0;
    } poller_;
    std::thread configWakeThread_;
    std::thread configPollerThread_;
};

}  // namespace driver::device
