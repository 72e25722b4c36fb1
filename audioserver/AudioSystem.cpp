/*
 * Runs a simulated audio machine: it keeps audio objects by ID, answers property and IO calls on
 * them, and plays out timed events such as unplugging a device. Devices enter through plug() or
 * addDevice(), which give out IDs, tell the system object and wake the scheduler. Timed actions
 * and property notices share one queue, which runDueEvent() works through one item per call.
 * Property and IO calls mostly take the same path: look up the object, check for an injected
 * fault, then forward. The registry mutex guards the object map, the keyed devices and the IO
 * list.
 */
#include "audioserver/AudioSystem.h"

#include "audioserver/capture/SharedBufferSink.h"
#include "platform/clock/Clock.h"

namespace audioserver {
namespace {

// Object IDs start well above the small numbers a plug-in gives its own objects, so code that
// mixes the two kinds of ID fails.
constexpr AudioObjectID kFirstObjectID = 0x40;

// Depends on the bytes of the string alone, so a key gives the same value in every run, which
// std::hash does not promise. The multiplication is meant to wrap at 64 bits.
std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

}  // namespace

// The system object has a fixed ID, so it is entered by hand rather than through registerObject().
// That leaves `nextId_` untouched, and the first device gets 0x40.
AudioSystem::AudioSystem(AudioSystemOptions options)
    : options_(std::move(options)), system_(std::make_shared<SystemObject>(static_cast<ObjectContext&>(*this))), nextId_(kFirstObjectID) {
    system_->assignId(kAudioObjectSystemObject, kAudioObjectUnknown);
    objects_.emplace(kAudioObjectSystemObject, system_);
}

// Detaching takes the hooks mutex, so it waits for a workChanged() call already under way on
// another thread.
AudioSystem::~AudioSystem() { setScheduler(nullptr); }

// ---- building the machine ----

void AudioSystem::loadScenario(const Scenario& scenario) {
    {
        std::lock_guard lock(registryMutex_);
        // Has to be set before the devices are added, because plug() mixes it into the seed of
        // each one.
        seed_ = scenario.seed;
    }
    for (const auto& spec : scenario.devices) addRealDevice(spec);
    if (!scenario.defaultOutput.empty())
        if (const AudioObjectID id = deviceId(scenario.defaultOutput)) system_->setDefaultOutputByHand(id);
    // Read once for the whole list, so the events keep their distances from each other however
    // long the scheduling takes.
    const UInt64 t0 = nowHostTicks();
    for (const auto& event : scenario.events) scheduleEvent(t0, event);
}

// 1.5 s becomes 1,500,000,000 ns and then host ticks after `t0`. The action holds its own copy of
// the event, since the scenario may be gone by the time it is due.
void AudioSystem::scheduleEvent(UInt64 t0, const ScenarioEvent& e) {
    const UInt64 due = t0 + nanosToTicks(static_cast<UInt64>(e.atSeconds * 1e9));
    runAt(due, [this, e] {
        switch (e.action) {
            case EventAction::Unplug:
                unplug(e.device);
                break;
            case EventAction::Plug:
                plug(e.device);
                break;
            case EventAction::DriftStep:
                setDriftPpm(e.device, e.ppm);
                break;
            case EventAction::RateChange:
                changeRate(e.device, e.rate);
                break;
            case EventAction::Gap:
                requestGap(e.device, e.millis);
                break;
            case EventAction::Latency:
                setLatency(e.device, e.latencyFrames, e.safetyOffsetFrames);
                break;
            case EventAction::Stall:
                // Goes by UID, not by key, so it also reaches devices that came in through
                // addDevice() and have no key.
                requestStall(e.uid, e.millis);
                break;
        }
    });
}

// The entry is stored first because plug() reads the spec from it. A spec that starts unplugged
// returns kAudioObjectUnknown and waits for a plug() with the same key, which is the UID when the
// spec names none.
AudioObjectID AudioSystem::addRealDevice(const RealDeviceSpec& spec) {
    {
        std::lock_guard lock(registryMutex_);
        keyed_[spec.key.empty() ? spec.uid : spec.key] = Keyed{spec, nullptr, nullptr, 0};
    }
    return spec.plugged ? plug(spec.key.empty() ? spec.uid : spec.key) : kAudioObjectUnknown;
}

// Makes a new device object with a new ID each time, so an ID from before an unplug never means
// the replugged device. An unknown key, or one whose device is still plugged in, gives
// kAudioObjectUnknown.
AudioObjectID AudioSystem::plug(const std::string& key) {
    std::shared_ptr<RealDevice> device;
    {
        std::lock_guard lock(registryMutex_);
        auto it = keyed_.find(key);
        if (it == keyed_.end() || it->second.current) return kAudioObjectUnknown;
        Keyed& k = it->second;
        // The plug count makes each replug differ yet stay repeatable: the first plug adds 0 to
        // the key's hash, the second adds 1.
        const std::uint64_t seed = Random::mix(seed_, fnv1a(key) + k.plugCount++);
        std::shared_ptr<CaptureSink> capture =
            options_.captureFactory
                ? options_.captureFactory(k.spec)
                : std::make_shared<MemoryCaptureRing>(
                      [&] {
                          // The ring takes the channels of all output buffers together: buffers of
                          // 2 and 2 channels give 4.
                          UInt32 total = 0;
                          for (UInt32 ch : k.spec.outputBuffers) total += ch;
                          return total;
                      }(),
                      options_.captureRecords, options_.captureFrames);
        // A loopback device also plays into the shared ring; its usual capture stays reachable.
        std::shared_ptr<CaptureSink> played = capture;
        if (k.spec.kind == RealDeviceKind::Loopback) played = std::make_shared<SharedBufferSink>(capture);
        device = std::make_shared<RealDevice>(static_cast<ObjectContext&>(*this), k.spec, seed, std::move(played));
        k.current = device;
        k.capture = std::move(capture);
    }
    // Called after the block above has released the registry mutex, because addDevice() takes it
    // again.
    return addDevice(device);
}

// The device gets its ID before its streams, as they name it as owner: a device at 0x40 with two
// streams gives them 0x41 and 0x42. The system object hears of the device only after all of them
// can be found by ID.
AudioObjectID AudioSystem::addDevice(std::shared_ptr<Device> device) {
    {
        std::lock_guard lock(registryMutex_);
        registerObject(device, kAudioObjectSystemObject);
        for (const auto& stream : device->streams()) registerObject(stream, device->id());
        ioDevices_.push_back(device);
        // Raised inside the lock and after the push, so a reader that sees the new number and then
        // asks for ioDevices() finds the new device in the list.
        deviceGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
    device->registered();
    system_->addDevice(device);
    wakeScheduler();
    return device->id();
}

// The caller must hold the registry mutex. The ID is assigned first because it is also the map
// key.
void AudioSystem::registerObject(const std::shared_ptr<AudioObject>& object, AudioObjectID owner) {
    object->assignId(nextId_++, owner);
    objects_.emplace(object->id(), object);
}

bool AudioSystem::unplug(const std::string& key) {
    std::shared_ptr<RealDevice> device;
    {
        std::lock_guard lock(registryMutex_);
        auto it = keyed_.find(key);
        if (it == keyed_.end() || !it->second.current) return false;
        // Moving the pointer out empties the slot, so the key counts as unplugged and plug() can
        // fill it again. The device stays in `objects_` and `ioDevices_`, so its ID still
        // resolves.
        device = std::move(it->second.current);
    }
    device->unplug();
    system_->removeDevice(device->id());
    return true;
}

// As in the other calls by key below, the result says whether a device is plugged in under that
// key, not whether the change had any effect.
bool AudioSystem::setDriftPpm(const std::string& key, double ppm) {
    auto d = realDevice(key);
    if (d) d->setBasePpm(ppm);
    return d != nullptr;
}

bool AudioSystem::changeRate(const std::string& key, double rate) {
    auto d = realDevice(key);
    if (d) d->changeNominalRate(rate);
    return d != nullptr;
}

bool AudioSystem::requestGap(const std::string& key, double millis) {
    auto d = realDevice(key);
    // 20 ms becomes 20,000,000 ns. A zero or negative length asks for nothing, yet the call still
    // returns true if the device is there.
    if (d && millis > 0) d->requestGap(static_cast<UInt64>(millis * 1e6));
    return d != nullptr;
}

bool AudioSystem::requestStall(const std::string& uid, double millis) {
    // Written as a negation so that NaN is refused as well, which `millis <= 0` would let through.
    if (!(millis > 0)) return false;
    // Unplugged devices remain in this list, and a replugged one can share their UID, so a match
    // must also be alive.
    for (const auto& d : ioDevices())
        if (d->alive() && d->uid() == uid) return d->requestStall(static_cast<UInt64>(millis * 1e6));
    return false;
}

bool AudioSystem::setLatency(const std::string& key, std::optional<UInt32> latency, std::optional<UInt32> safety) {
    auto d = realDevice(key);
    if (d) d->setLatency(latency, safety);
    return d != nullptr;
}

// The returned share keeps the device in existence while the caller works with it without the
// lock, even if it is unplugged meanwhile.
std::shared_ptr<RealDevice> AudioSystem::realDevice(const std::string& key) const {
    std::lock_guard lock(registryMutex_);
    auto it = keyed_.find(key);
    return it == keyed_.end() ? nullptr : it->second.current;
}

AudioObjectID AudioSystem::deviceId(const std::string& key) const {
    auto d = realDevice(key);
    return d ? d->id() : kAudioObjectUnknown;
}

// Still works after an unplug, since the entry keeps its capture until the next plug() replaces
// it. The pointer is borrowed, so do not hold it across a replug. It is null when the capture
// factory made another kind of sink.
MemoryCaptureRing* AudioSystem::memoryCapture(const std::string& key) const {
    std::lock_guard lock(registryMutex_);
    auto it = keyed_.find(key);
    return it == keyed_.end() ? nullptr : dynamic_cast<MemoryCaptureRing*>(it->second.capture.get());
}

// ---- scheduler side ----

void AudioSystem::setScheduler(SchedulerHooks* hooks) {
    std::lock_guard lock(hooksMutex_);
    hooks_ = hooks;
}

void AudioSystem::wakeScheduler() {
    std::lock_guard lock(hooksMutex_);
    // Called with the mutex held, so once setScheduler(nullptr) returns, the old hooks are no
    // longer in use and can be destroyed.
    if (hooks_) hooks_->workChanged();
}

// Returns a copy, so callers can walk it and call into devices without holding the registry mutex.
std::vector<std::shared_ptr<Device>> AudioSystem::ioDevices() const {
    std::lock_guard lock(registryMutex_);
    return ioDevices_;
}

UInt64 AudioSystem::deviceGeneration() const { return deviceGeneration_.load(std::memory_order_acquire); }

// Handles at most one item and returns true if it did, so the caller repeats until false. An
// action may queue further work while it runs.
bool AudioSystem::runDueEvent(UInt64 now) {
    EventQueue::Item item;
    if (!events_.takeDue(now, item)) return false;
    if (item.action) item.action();
    if (item.notice) listeners_.deliver(item.notice->object, item.notice->addresses);
    return true;
}

// ---- ObjectContext ----

UInt64 AudioSystem::nowHostTicks() const { return platform::clock().hostTicks(); }

UInt64 AudioSystem::nanosToTicks(UInt64 nanos) const {
    return platform::nanosToTicks(nanos, platform::clock().timebase());
}

// Queued as due now rather than delivered here, so listeners run from runDueEvent() and not inside
// the call that changed the property.
void AudioSystem::propertiesChanged(AudioObjectID object, std::vector<Address> addresses) {
    events_.postNotice(nowHostTicks(), {object, std::move(addresses)});
    wakeScheduler();
}

void AudioSystem::runAt(UInt64 hostTicks, std::function<void()> action) {
    // Posted before the wake-up; the other way round, the scheduler could look, find nothing and
    // sleep past the due time.
    events_.post(hostTicks, std::move(action));
    wakeScheduler();
}

void AudioSystem::ioStateChanged() { wakeScheduler(); }

// ---- Backend ----

std::shared_ptr<AudioObject> AudioSystem::find(AudioObjectID id) const {
    std::lock_guard lock(registryMutex_);
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
}

// Keeps two failures apart: an ID nobody has gives a bad-object error, while the ID of a stream or
// of the system object gives a bad-device error.
std::shared_ptr<Device> AudioSystem::findDevice(AudioObjectID id, OSStatus& status) const {
    auto object = find(id);
    auto device = std::dynamic_pointer_cast<Device>(object);
    status = !object ? kAudioHardwareBadObjectError : !device ? kAudioHardwareBadDeviceError : kAudioHardwareNoError;
    return device;
}

OSStatus AudioSystem::getPropertyDataSize(AudioObjectID id, const AudioObjectPropertyAddress& address, UInt32,
                                          const void*, UInt32& outSize) {
    auto object = find(id);
    if (!object) return kAudioHardwareBadObjectError;
    // Faults are checked after the lookup, so an unknown ID reports a bad object even when a fault
    // is set for this call. The other property calls that look up an object keep this order.
    if (auto f = faults_.check(Call::GetPropertyDataSize, id, &address)) return *f;
    return object->getSize(address, outSize);
}

OSStatus AudioSystem::getPropertyData(AudioObjectID id, const AudioObjectPropertyAddress& address, UInt32,
                                      const void*, UInt32& ioSize, void* out) {
    auto object = find(id);
    if (!object) return kAudioHardwareBadObjectError;
    if (auto f = faults_.check(Call::GetPropertyData, id, &address)) return *f;
    return object->get(address, ioSize, out);
}

OSStatus AudioSystem::setPropertyData(AudioObjectID id, const AudioObjectPropertyAddress& address, UInt32,
                                      const void*, UInt32 size, const void* data) {
    auto object = find(id);
    if (!object) return kAudioHardwareBadObjectError;
    if (auto f = faults_.check(Call::SetPropertyData, id, &address)) return *f;
    return object->set(address, size, data);
}

bool AudioSystem::hasProperty(AudioObjectID id, const AudioObjectPropertyAddress& address) {
    auto object = find(id);
    // There is no status to return here, so an injected fault looks the same as a missing
    // property.
    if (!object || faults_.check(Call::HasProperty, id, &address)) return false;
    return object->hasProperty(address);
}

OSStatus AudioSystem::isPropertySettable(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                         bool& outSettable) {
    auto object = find(id);
    if (!object) return kAudioHardwareBadObjectError;
    if (auto f = faults_.check(Call::IsPropertySettable, id, &address)) return *f;
    return object->isSettable(address, outSettable);
}

OSStatus AudioSystem::addPropertyListener(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                          AudioObjectPropertyListenerProc proc, void* clientData) {
    auto object = find(id);
    if (!object) return kAudioHardwareBadObjectError;
    if (auto f = faults_.check(Call::AddPropertyListener, id, &address)) return *f;
    // The object is asked first, so an address it refuses leaves no entry in the listener table.
    if (const OSStatus s = object->canListen(address); s != kAudioHardwareNoError) return s;
    listeners_.add(id, address, proc, clientData);
    return kAudioHardwareNoError;
}

OSStatus AudioSystem::removePropertyListener(AudioObjectID id, const AudioObjectPropertyAddress& address,
                                             AudioObjectPropertyListenerProc proc, void* clientData) {
    // No object lookup here: the listener table alone decides, and a listener it does not hold
    // gives an illegal-operation error.
    if (auto f = faults_.check(Call::RemovePropertyListener, id, &address)) return *f;
    return listeners_.remove(id, address, proc, clientData) ? kAudioHardwareNoError
                                                            : kAudioHardwareIllegalOperationError;
}

OSStatus AudioSystem::createIOProcID(AudioObjectID id, AudioDeviceIOProc proc, void* clientData,
                                     AudioDeviceIOProcID& outID) {
    OSStatus status;
    auto device = findDevice(id, status);
    if (!device) return status;
    if (auto f = faults_.check(Call::CreateIOProcID, id, nullptr)) return *f;
    // The token comes from one counter for the whole machine, so the same procedure registered
    // twice, even on two devices, gets two different tokens.
    return device->createIOProc(proc, clientData, nextProcToken_.fetch_add(1), outID);
}

OSStatus AudioSystem::destroyIOProcID(AudioObjectID id, AudioDeviceIOProcID procId) {
    OSStatus status;
    auto device = findDevice(id, status);
    if (!device) return status;
    if (auto f = faults_.check(Call::DestroyIOProcID, id, nullptr)) return *f;
    return device->destroyIOProc(procId);
}

OSStatus AudioSystem::startIO(AudioObjectID id, AudioDeviceIOProcID procId) {
    OSStatus status;
    auto device = findDevice(id, status);
    if (!device) return status;
    // An injected fault returns before the device is touched, so its IO state stays as it was;
    // stopIO() behaves the same way.
    if (auto f = faults_.check(Call::StartIO, id, nullptr)) return *f;
    return device->startIO(procId);
}

OSStatus AudioSystem::stopIO(AudioObjectID id, AudioDeviceIOProcID procId) {
    OSStatus status;
    auto device = findDevice(id, status);
    if (!device) return status;
    if (auto f = faults_.check(Call::StopIO, id, nullptr)) return *f;
    return device->stopIO(procId);
}

}  // namespace audioserver
