#pragma once
// A device: identity, rates, streams, controls, clients, IO and its zero-time-stamp timeline.
//
// Configuration: the ...Async setters take effect inside the device's next configuration change,
// which the device asks the host for (RequestConfigurationChange) and the host runs later through
// PerformConfigurationChange with the device's IO held paused. A setter called while a change is
// being performed joins that change and is applied before it ends. Before the host has
// initialised the driver nothing observes the device, so changes apply at once.
//
// Threads: property handlers run on any of the host's threads; GetZeroTimeStamp and the IO
// operations run on the host's IO thread and take no lock: everything they read is an atomic or
// a Published value. Streams, controls, rates and the IO handler change only inside a
// configuration change.
//
// Property calls addressed to one of the device's streams reach the device first (a derived
// device may answer them) and are passed on to the stream.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/aspl/Controls.h"
#include "platform/aspl/IORequestHandler.h"
#include "platform/aspl/Object.h"
#include "platform/aspl/PluginInterface.h"
#include "platform/aspl/Published.h"
#include "platform/aspl/Stream.h"
#include "platform/aspl/ZeroTimeline.h"

namespace aspl {

struct DeviceParameters {
    std::string Name = "Audio Device";
    std::string Manufacturer;
    std::string DeviceUID;
    std::string ModelUID;
    // A file path for 'icon'; empty: the device has no icon property.
    std::string IconPath;
    Float64 SampleRate = 44100.0;
    UInt32 ChannelCount = 2;
    UInt32 Latency = 0;
    UInt32 SafetyOffset = 0;
    // Frames per zero-time-stamp period; 0: one second of frames at SampleRate.
    UInt32 ZeroTimeStampPeriod = 0;
    UInt32 ClockDomain = 0;
    bool CanBeDefault = true;
    bool CanBeDefaultForSystemSounds = true;
    bool EnableMixing = true;
};

inline constexpr AudioObjectPropertySelector kPropertySupportsMixing = coreaudio::fourCC("mix?");

class Device : public Object, public std::enable_shared_from_this<Device> {
public:
    Device(std::shared_ptr<Context> context, DeviceParameters params = {});
    ~Device() override;

    // --- Identity and timing -----------------------------------------------------------------
    const DeviceParameters& GetParameters() const { return params_; }
    const std::string& GetName() const { return params_.Name; }
    const std::string& GetManufacturer() const { return params_.Manufacturer; }
    const std::string& GetDeviceUID() const { return params_.DeviceUID; }
    const std::string& GetModelUID() const { return params_.ModelUID; }
    UInt32 GetLatency() const { return params_.Latency; }
    virtual UInt32 GetSafetyOffset() const { return params_.SafetyOffset; }
    Float64 GetNominalSampleRate() const { return nominalRate_.load(std::memory_order_acquire); }
    std::vector<AudioValueRange> GetAvailableSampleRates() const { return availableRates_.get(); }
    UInt32 GetZeroTimeStampPeriod() const { return zeroTimeStampPeriod_.load(std::memory_order_acquire); }
    bool IsRunning() const { return ioRunning_.load(std::memory_order_acquire); }

    // --- Asynchronous setters ----------------------------------------------------------------
    void SetAvailableSampleRatesAsync(std::vector<AudioValueRange> rates);
    // Refused (as the 'nsrt' write is) when no available range holds `rate`.
    OSStatus SetNominalSampleRateAsync(Float64 rate);
    void SetZeroTimeStampPeriodAsync(UInt32 frames);
    void AddStreamAsync(std::shared_ptr<Stream> stream);
    std::shared_ptr<Stream> AddStreamAsync(StreamParameters params);
    std::shared_ptr<VolumeControl> AddVolumeControlAsync(AudioObjectPropertyScope scope);
    std::shared_ptr<MuteControl> AddMuteControlAsync(AudioObjectPropertyScope scope);

    // Set before IO starts; the IO thread reads it without a lock.
    void SetIOHandler(std::shared_ptr<IORequestHandler> handler);
    std::shared_ptr<IORequestHandler> GetIOHandler() const { return ioHandler_.get(); }

    // --- Streams and controls ----------------------------------------------------------------
    UInt32 GetStreamCount(Direction direction) const;
    std::shared_ptr<Stream> GetStreamByIndex(Direction direction, UInt32 index) const;
    std::shared_ptr<Stream> GetStreamByID(AudioObjectID id) const;
    std::shared_ptr<VolumeControl> GetVolumeControl(AudioObjectPropertyScope scope) const;
    std::shared_ptr<MuteControl> GetMuteControl(AudioObjectPropertyScope scope) const;

    // --- Configuration changes ---------------------------------------------------------------
    // Asks the host for a configuration change in which `action` (may be empty) runs.
    void RequestConfigurationChange(std::function<void()> action = {});
    // Host side: runs every pending action, including those queued while it runs.
    OSStatus PerformConfigurationChange(UInt64 action, void* info);
    // Host side: the change for `action` will not be performed; its action is dropped.
    OSStatus AbortConfigurationChange(UInt64 action, void* info);

    // --- Clients and IO (host side) ----------------------------------------------------------
    OSStatus AddClient(UInt32 clientID);
    OSStatus RemoveClient(UInt32 clientID);
    // Counted per call: IO runs from the first start to the matching last stop.
    OSStatus StartIO(UInt32 clientID);
    OSStatus StopIO(UInt32 clientID);
    // Ends IO whatever the count (the driver is going away).
    void StopAllIO();
    UInt32 GetIOClientCount() const;

    OSStatus GetZeroTimeStamp(UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    OSStatus WillDoIOOperation(UInt32 clientID, UInt32 operationID, bool* outWillDo, bool* outWillDoInPlace) const;
    OSStatus BeginIOOperation(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                              const AudioServerPlugInIOCycleInfo* cycleInfo);
    OSStatus DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                           const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void* secondaryBuffer);
    OSStatus EndIOOperation(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                            const AudioServerPlugInIOCycleInfo* cycleInfo);

    // --- Property handlers (stream IDs are passed on to the stream) --------------------------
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

protected:
    // Runs inside a configuration change. Refuses a rate no available range holds.
    virtual OSStatus SetNominalSampleRateImpl(Float64 rate);
    // The timeline's latest period (sample time, host time, seed); any output may be null.
    virtual OSStatus GetZeroTimeStampImpl(UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime,
                                          UInt64* outSeed);
    virtual OSStatus BeginIOOperationImpl(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                          const AudioServerPlugInIOCycleInfo* cycleInfo);
    // Write-mix hands the stream's buffer to the IO handler.
    virtual OSStatus DoIOOperationImpl(AudioObjectID streamID, UInt32 clientID, UInt32 operationID,
                                       UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* cycleInfo,
                                       void* mainBuffer, void* secondaryBuffer);
    virtual OSStatus EndIOOperationImpl(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                        const AudioServerPlugInIOCycleInfo* cycleInfo);

    OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                          const void* qualifierData, PropertyReply& reply) const override;
    bool IsSettable(const AudioObjectPropertyAddress& address) const override;
    OSStatus WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data) override;
    std::vector<AudioObjectID> GetOwnedObjectIDs() const override;

private:
    struct PendingChange {
        UInt64 id;
        std::function<void()> action;
    };
    using Streams = std::vector<std::shared_ptr<Stream>>;
    using Volumes = std::vector<std::shared_ptr<VolumeControl>>;
    using Mutes = std::vector<std::shared_ptr<MuteControl>>;

    // The stream among this device's own that `objectID` names, or null.
    const Stream* ownStream(AudioObjectID objectID) const;
    void restartTimeline();

    const DeviceParameters params_;
    std::atomic<Float64> nominalRate_;
    std::atomic<UInt32> zeroTimeStampPeriod_;
    Published<std::vector<AudioValueRange>> availableRates_;
    Published<Streams> streams_;
    Published<Volumes> volumes_;
    Published<Mutes> mutes_;
    Published<std::shared_ptr<IORequestHandler>> ioHandler_;

    std::mutex changeMutex_;
    std::deque<PendingChange> pendingChanges_;
    UInt64 nextChangeID_ = 1;

    mutable std::mutex clientMutex_;
    std::set<UInt32> clients_;
    UInt32 ioStartCount_ = 0;
    std::atomic<bool> ioRunning_{false};
    ZeroTimeline timeline_;
};

}  // namespace aspl
