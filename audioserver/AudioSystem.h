#pragma once
// The audio system: the device model behind the hardware interface's client calls. It holds the
// system object, every device and stream by object ID, the listeners, the timeline of pending
// actions and notices, and the fault rules. It runs nothing by itself: a scheduler (stepped or
// real-time) runs its IO cycles and its timeline.
//
// Threads: any thread may make client calls. Objects guard their own state; the registry lock
// is held only to look an object up. Listener callbacks and IO procs are never called with a
// model lock held, and never from inside the client call that caused them.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audioserver/EventQueue.h"
#include "audioserver/FaultInjector.h"
#include "audioserver/ListenerRegistry.h"
#include "audioserver/capture/MemoryCaptureRing.h"
#include "audioserver/model/RealDevice.h"
#include "audioserver/model/SystemObject.h"
#include "audioserver/scenario/Scenario.h"
#include "platform/coreaudio/Backend.h"

namespace audioserver {

// What a scheduler hears from the model: something it must look at again (a notice or action
// was queued, a device started, stopped, appeared or died). Called from any thread, possibly with
// model locks held: an implementation only records and wakes.
class SchedulerHooks {
public:
    virtual ~SchedulerHooks() = default;
    virtual void workChanged() = 0;
};

struct AudioSystemOptions {
    std::size_t captureRecords = 1u << 15;  // per device, for the default memory capture
    std::size_t captureFrames = 1u << 17;
    // Makes each real device's capture sink; the default keeps a MemoryCaptureRing.
    std::function<std::shared_ptr<CaptureSink>(const RealDeviceSpec&)> captureFactory;
};

class AudioSystem final : public coreaudio::Backend, private ObjectContext {
public:
    explicit AudioSystem(AudioSystemOptions options = {});
    ~AudioSystem() override;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // The machine. Times of scenario events count from this call; the seed makes every device's
    // jitter, wander and random gaps reproducible.
    void loadScenario(const Scenario& scenario);
    // Describes a device by its key and plugs it in now unless spec.plugged is false. Returns
    // its object ID (0 when not plugged).
    AudioObjectID addRealDevice(const RealDeviceSpec& spec);
    // Any kind of device, for instance one a plug-in publishes. Returns its object ID.
    AudioObjectID addDevice(std::shared_ptr<Device> device);

    // Hardware events by device key. A plugged device is a new object with a new ID.
    bool unplug(const std::string& key);
    AudioObjectID plug(const std::string& key);
    bool setDriftPpm(const std::string& key, double ppm);
    bool changeRate(const std::string& key, double rate);
    bool requestGap(const std::string& key, double millis);
    // A device by UID (a plug-in's device has no key): its IO thread stalls this long, then
    // catches up on the cycles it missed back to back. False when no live device can stall.
    bool requestStall(const std::string& uid, double millis);
    bool setLatency(const std::string& key, std::optional<UInt32> latency, std::optional<UInt32> safetyOffset);

    // The device now plugged in under `key`, or nullptr / 0.
    std::shared_ptr<RealDevice> realDevice(const std::string& key) const;
    AudioObjectID deviceId(const std::string& key) const;
    // The memory capture of the device under `key` (the default capture), or nullptr.
    MemoryCaptureRing* memoryCapture(const std::string& key) const;

    SystemObject& systemObject() { return *system_; }
    // What an object of this system is built with (for devices added from outside, such as the
    // ones a loaded plug-in publishes).
    ObjectContext& objectContext() { return *this; }
    FaultInjector& faults() { return faults_; }
    std::size_t listenerCount() const { return listeners_.size(); }

    // Scheduler side.
    void setScheduler(SchedulerHooks* hooks);
    // Every device ever added, dead or alive, in the order added; the generation changes when
    // the list grows.
    std::vector<std::shared_ptr<Device>> ioDevices() const;
    UInt64 deviceGeneration() const;
    std::optional<UInt64> nextEventDue() const { return events_.nextDue(); }
    // Runs one action or delivers one notice that is due at `now`; false when none is.
    bool runDueEvent(UInt64 now);

    // coreaudio::Backend
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32& outSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32& ioSize, void* out) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 size, const void* data) override;
    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                bool& outSettable) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 AudioObjectPropertyListenerProc proc, void* clientData) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    AudioObjectPropertyListenerProc proc, void* clientData) override;
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioDeviceIOProcID& outID) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus startIO(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus stopIO(AudioObjectID device, AudioDeviceIOProcID id) override;

private:
    struct Keyed {
        RealDeviceSpec spec;
        std::shared_ptr<RealDevice> current;
        std::shared_ptr<CaptureSink> capture;
        UInt32 plugCount = 0;
    };

    // ObjectContext
    UInt64 nowHostTicks() const override;
    UInt64 nanosToTicks(UInt64 nanos) const override;
    void propertiesChanged(AudioObjectID object, std::vector<Address> addresses) override;
    void runAt(UInt64 hostTicks, std::function<void()> action) override;
    void ioStateChanged() override;

    std::shared_ptr<AudioObject> find(AudioObjectID id) const;
    std::shared_ptr<Device> findDevice(AudioObjectID id, OSStatus& status) const;
    void registerObject(const std::shared_ptr<AudioObject>& object, AudioObjectID owner);
    void scheduleEvent(UInt64 t0, const ScenarioEvent& event);
    void wakeScheduler();

    AudioSystemOptions options_;
    std::shared_ptr<SystemObject> system_;
    EventQueue events_;
    ListenerRegistry listeners_;
    FaultInjector faults_;

    mutable std::mutex registryMutex_;
    std::map<AudioObjectID, std::shared_ptr<AudioObject>> objects_;
    std::vector<std::shared_ptr<Device>> ioDevices_;
    std::map<std::string, Keyed> keyed_;
    AudioObjectID nextId_;
    std::uint64_t seed_ = 0;
    std::atomic<UInt64> deviceGeneration_{0};
    std::atomic<UInt64> nextProcToken_{1};

    std::mutex hooksMutex_;
    SchedulerHooks* hooks_ = nullptr;
};

}  // namespace audioserver
