#pragma once
// A simulated sound card: the properties callers read and set, a sample clock with drift and
// jitter that paces its IO cycles, a capture sink for what it plays, and the events that happen
// to hardware (unplugged, rate changed by someone else, clock drift stepping, a missed deadline).
//
// Property state is guarded by mutex_. The IO cycle never takes it: what a cycle needs (rate,
// buffer frames, safety offset, drift, an asked-for gap) is mirrored into atomics, which the
// cycle reads at its next boundary. The cycle's planner belongs to the thread running the cycles.

#include <array>

#include "audioserver/model/Device.h"
#include "audioserver/model/RealDeviceSpec.h"
#include "audioserver/model/Stream.h"

namespace audioserver {

class RealDevice final : public Device, private StreamOwner {
public:
    RealDevice(ObjectContext& context, RealDeviceSpec spec, std::uint64_t seed, std::shared_ptr<CaptureSink> capture);
    ~RealDevice() override;

    const RealDeviceSpec& spec() const { return spec_; }  // as described; live values are properties
    CaptureSink* capture() const { return capture_.get(); }

    bool alive() const override { return alive_.load(std::memory_order_acquire); }
    std::string uid() const override { return spec_.uid; }
    std::vector<std::shared_ptr<AudioObject>> streams() const override;
    std::optional<UInt64> nextCycleHostTime() override;
    void runCycle() override;

    // Things that happen to the hardware (from the scenario's events or a test).
    void unplug();                       // dies: 'livn' 0, other reads fail, IO ends
    void setBasePpm(double ppm);         // the clock's drift steps
    void changeNominalRate(double rate); // the rate changes now (someone else set it)
    void requestGap(UInt64 nanos);       // the next cycle comes this much late, skipping buffers
    void setLatency(std::optional<UInt32> latencyFrames, std::optional<UInt32> safetyOffsetFrames);

protected:
    std::span<const Property> properties() const override;
    OSStatus availability(AudioObjectPropertySelector selector) const override;
    OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const override;
    OSStatus write(const Address& address, UInt32 size, const void* data) override;
    OSStatus startable() const override;
    unsigned elementsOf(AudioObjectPropertySelector selector) const override;

private:
    OSStatus streamAvailability() const override;
    double streamSampleRate() const override;
    OSStatus streamRead(AudioObjectPropertySelector selector, PropertyValue& out) const override;
    OSStatus streamWrite(AudioObjectPropertySelector selector, UInt32 size, const void* data) override;

    OSStatus setNominalRate(double rate);
    OSStatus setBufferFrames(UInt32 frames);
    OSStatus setHogOwner(SInt32 pid);
    void applyPendingRate(UInt64 generation);
    void applyRateLocked(double rate);  // under mutex_; notifies
    void notifyDeviceAndStreams(AudioObjectPropertySelector selector);
    CycleInputs cycleInputs();

    const RealDeviceSpec spec_;
    const std::shared_ptr<CaptureSink> capture_;
    std::vector<std::shared_ptr<Stream>> streams_;
    os_workgroup_t workgroup_;

    mutable std::mutex mutex_;
    double nominalRate_;
    UInt64 rateGeneration_ = 0;  // a newer set or change cancels a pending one
    UInt32 bufferFrames_;
    UInt32 latency_;
    UInt32 safetyOffset_;
    SInt32 hogPid_;
    UInt32 clockSourceId_;
    std::array<Float32, 32> volumes_;  // by element
    UInt32 muted_ = 0;

    std::atomic<bool> alive_{true};
    std::atomic<double> ioRate_;
    std::atomic<UInt32> ioFrames_;
    std::atomic<UInt32> ioSafetyOffset_;
    std::atomic<double> ioBasePpm_;
    std::atomic<UInt64> ioGapNanos_{0};
    std::atomic<double> currentPpm_;

    CyclePlanner planner_;
    UInt64 plannedGeneration_ = 0;
};

}  // namespace audioserver
