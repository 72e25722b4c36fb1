#pragma once
// A device that a loaded plug-in publishes, as the system's clients see it. Property calls are
// forwarded to the driver with the plug-in's own object IDs (this device's and its streams' IDs
// in the system are different ones), and object IDs inside values are translated back.
//
// IO: while a client runs IO on it, each cycle is scheduled from the zero time stamps the driver
// returns, not from a clock of the host's own, so the plug-in's clock sets the pace. A cycle asks
// for a zero time stamp, runs the clients' IO procs, and hands their mix to the driver (begin IO,
// write-mix, end IO). A configuration change the driver asks for is performed between cycles.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audioserver/model/Device.h"
#include "platform/aspl/PluginInterface.h"

namespace audioserver {

class PluginStream;

class PluginDevice final : public Device {
public:
    // Reads the device's stream list and output layout from the driver.
    static std::shared_ptr<PluginDevice> create(ObjectContext& context, aspl::DriverInterface* driver,
                                                AudioObjectID pluginDeviceId);
    ~PluginDevice() override;

    AudioObjectID pluginId() const { return pluginId_; }
    // The system's ID for one of this device's plug-in object IDs (itself or a stream), or 0.
    AudioObjectID systemIdFor(AudioObjectID pluginObject) const;
    AudioObjectID pluginIdFor(AudioObjectID systemObject) const;

    // The host lets go of the driver: IO ends and no cycle runs any more.
    void stopAllIO();

    // From the host interface (any thread).
    void requestConfigurationChange(std::uint64_t action, void* info);

    bool alive() const override { return true; }
    std::string uid() const override;
    std::vector<std::shared_ptr<AudioObject>> streams() const override;
    std::optional<UInt64> nextCycleHostTime() override;
    void runCycle() override;
    bool requestStall(UInt64 nanos) override;

    // Forwarding used by the streams too.
    OSStatus forwardRead(AudioObjectID pluginObject, const Address& address, UInt32 input, PropertyValue& out) const;
    OSStatus forwardWrite(AudioObjectID pluginObject, const Address& address, UInt32 size, const void* data);

    UInt64 cyclesRun() const { return cycles_.load(std::memory_order_relaxed); }

protected:
    std::span<const Property> properties() const override;
    OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const override;
    OSStatus write(const Address& address, UInt32 size, const void* data) override;
    void ioRunningChanged(bool running, UInt64 hostTicks) override;

private:
    PluginDevice(ObjectContext& context, aspl::DriverInterface* driver, AudioObjectID pluginId,
                 std::vector<UInt32> outputChannels, std::vector<AudioObjectID> pluginStreams);

    void performPendingChanges();  // with cycleMutex_ held
    void refreshFormat();
    UInt64 hostAt(double sampleTime) const;

    aspl::DriverInterface* driver_;
    AudioObjectID pluginId_;
    std::vector<std::shared_ptr<PluginStream>> streams_;
    AudioObjectID outputStreamPluginId_ = 0;

    // IO state, owned by the thread that runs this device's cycles. A change performed on the
    // timeline holds cycleMutex_ as a cycle does, so it waits for a running cycle to end.
    std::mutex cycleMutex_;
    UInt64 plannedGeneration_ = 0;
    double position_ = 0;        // first sample of the next cycle
    double zeroSample_ = 0;      // latest zero time stamp
    UInt64 zeroHost_ = 0;
    UInt64 zeroSeed_ = 0;        // the timeline the zero time stamps belong to
    double ticksPerFrame_ = 0;
    UInt32 frames_ = 512;
    double nominalRate_ = 48000;
    UInt64 cycleCounter_ = 0;
    UInt64 holdUntil_ = 0;       // no cycle runs before this host time (a stall)
    std::atomic<UInt64> cycles_{0};

    std::mutex changesMutex_;
    std::vector<std::pair<std::uint64_t, void*>> pendingChanges_;
    std::atomic<bool> changesPending_{false};
    std::atomic<UInt64> stallNanos_{0};  // asked for, taken by the IO side
    std::atomic<bool> released_{false};
};

}  // namespace audioserver
