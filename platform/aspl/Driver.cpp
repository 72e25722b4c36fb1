/*
 * Gives the audio server a C-style function table for a driver and keeps that table usable after
 * the driver is gone. The table's self pointer leads to a gate, not to the driver; each entry
 * counts itself into the gate, loads the driver from it, finds the device or object addressed, and
 * forwards the call with exceptions turned into failure results. Shutdown clears the gate's
 * driver, waits for the counted calls to leave, then stops IO and detaches the host. Calls
 * arriving later find no driver and do nothing or fail.
 */
#include "platform/aspl/Driver.h"

#include <atomic>
#include <thread>

#include "platform/coreaudio/Status.h"

namespace aspl {

// One table per driver, in storage that is never freed: a pool in static storage (trivially
// destructible, so no exit-time destructor ever runs on it), and beyond the pool heap gates
// kept on a list that a global keeps reachable.
struct DriverGate {
    // This is the table the server holds, handed out by GetReference. It lives inside the gate so
    // that it outlasts the driver.
    DriverInterface table{};
    // Null until the constructor's last step and again from the start of Shutdown. While it is
    // null, entries that return a status answer kAudioHardwareNotRunningError.
    std::atomic<Driver*> driver{nullptr};
    // Number of Entry objects alive on this gate, including calls that found no driver. Shutdown
    // waits for it to reach zero.
    std::atomic<int> inFlight{0};
    // Link in the g_overflowGates list; it stays null in pool gates.
    DriverGate* nextOverflow = nullptr;
};

namespace {

// Gates are never handed back, so this limits how many drivers the process can create before the
// heap is used, not how many exist at once.
constexpr std::size_t kGatePool = 64;
DriverGate g_gatePool[kGatePool];
std::atomic<std::size_t> g_gatesUsed{0};
std::atomic<DriverGate*> g_overflowGates{nullptr};

DriverGate* newGate() {
    // Each caller gets a different index from fetch_add, so no two drivers share a slot and
    // relaxed ordering is enough. The first 64 calls get indices 0 to 63 and take pool slots; the
    // 65th gets 64 and goes to the heap.
    const std::size_t index = g_gatesUsed.fetch_add(1, std::memory_order_relaxed);
    if (index < kGatePool) return &g_gatePool[index];
    auto* gate = new DriverGate;
    gate->nextOverflow = g_overflowGates.load(std::memory_order_relaxed);
    // Lock-free push onto the list head. When another thread gets in first, compare_exchange_weak
    // writes the new head into gate->nextOverflow, so the empty body just retries with the right
    // link. The release order publishes the link together with the gate.
    while (!g_overflowGates.compare_exchange_weak(gate->nextOverflow, gate, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
    return gate;
}

// Counts one call in for as long as it runs. The seq_cst pair (count in, then load the driver;
// Shutdown: clear the driver, then read the count) means either the call sees no driver or
// Shutdown sees the call.
class Entry {
public:
    explicit Entry(void* self) : gate_(static_cast<DriverGate*>(self)) {
        if (gate_ == nullptr) return;
        // The count has to go up before the driver is loaded. The other way round, Shutdown could
        // clear the driver and read zero between the two steps, and the driver could be destroyed
        // while this call was using it.
        gate_->inFlight.fetch_add(1, std::memory_order_seq_cst);
        driver_ = gate_->driver.load(std::memory_order_seq_cst);
    }
    ~Entry() {
        // Release pairs with Shutdown's load of the count, so what the call wrote is visible once
        // Shutdown sees it gone. Touching the gate here is fine even if the driver is destroyed
        // right after, since gates are not freed.
        if (gate_ != nullptr) gate_->inFlight.fetch_sub(1, std::memory_order_release);
    }
    // A copy would count out twice after counting in once, and Shutdown could then see zero with a
    // call still running.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    Driver* driver() const { return driver_; }

private:
    DriverGate* gate_;
    Driver* driver_ = nullptr;
};

// An exception must not unwind from the plug-in into the server, which it would end: a call
// that throws fails instead.
template <class R, class Body>
R contain(R failure, Body&& body) noexcept {
    // The result comes from the body, or is the given failure value if anything at all is thrown,
    // including types not derived from std::exception.
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
template <class Body>
void contain(Body&& body) noexcept {
    // For entries without a return value: the exception is dropped, as there is nothing to report
    // it through.
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

// The table's entries. Each resolves its driver through the gate first.
struct DriverEntries {
    // A driver without a plugin has no devices, so any ID gives nullptr here and the entries turn
    // that into kAudioHardwareBadDeviceError.
    static Device* device(Driver& d, std::uint32_t id) { return d.plugin_ ? d.plugin_->FindDevice(id) : nullptr; }

    // The object that answers property calls for `id`: a stream's calls go to its device.
    struct Target {
        // Null when the ID is unknown to the dispatcher; the property entries check for this
        // before calling.
        Object* object = nullptr;
        // Holds the device for the length of the call when it was reached through a stream; empty
        // otherwise.
        std::shared_ptr<Device> keep;
    };
    // Only the receiver changes, not the ID. For stream 7 on device 3 the target is device 3, but
    // the call still carries 7, so the device sees a foreign ID and passes the call to its stream.
    // A stream that no longer has a device answers for itself.
    static Target target(Driver& d, std::uint32_t id) {
        Object* object = d.context_->dispatcher->FindObject(id);
        if (auto* stream = dynamic_cast<Stream*>(object)) {
            Target t;
            t.keep = stream->GetDevice();
            t.object = t.keep ? static_cast<Object*>(t.keep.get()) : object;
            return t;
        }
        return {object, nullptr};
    }

    static Status Initialize(void* self, const HostInterface* host) {
        // In every entry the Entry is declared before the body runs, so it is destroyed last.
        // Whatever the body holds, such as a Target's device reference, is let go while the call
        // is still counted and Shutdown is still waiting.
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            if (host == nullptr) return kAudioHardwareBadObjectError;
            // Stored with release so that a thread loading the pointer with acquire also sees the
            // host table behind it. A null host was refused above, leaving any earlier host in
            // place.
            e.driver()->context_->host.store(host, std::memory_order_release);
            return kAudioHardwareNoError;
        });
    }
    // The pattern for the device entries that return a status: no driver gives
    // kAudioHardwareNotRunningError, an unknown device kAudioHardwareBadDeviceError, a thrown
    // exception kAudioHardwareUnspecifiedError, and otherwise the device's own status is returned.
    static Status AddDeviceClient(void* self, std::uint32_t dev, std::uint32_t client) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->AddClient(client) : kAudioHardwareBadDeviceError;
        });
    }
    static Status RemoveDeviceClient(void* self, std::uint32_t dev, std::uint32_t client) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->RemoveClient(client) : kAudioHardwareBadDeviceError;
        });
    }
    // The action number and info pointer are passed to the device as received; nothing here reads
    // them.
    static Status PerformDeviceConfigurationChange(void* self, std::uint32_t dev, std::uint64_t action, void* info) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->PerformConfigurationChange(action, info) : kAudioHardwareBadDeviceError;
        });
    }
    static Status AbortDeviceConfigurationChange(void* self, std::uint32_t dev, std::uint64_t action, void* info) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->AbortConfigurationChange(action, info) : kAudioHardwareBadDeviceError;
        });
    }
    // With only a bool to return, a missing driver, an unknown object and an exception all come
    // back as false.
    static bool HasProperty(void* self, std::uint32_t object, std::int32_t pid, const AudioObjectPropertyAddress* a) {
        Entry e(self);
        return contain(false, [&]() -> bool {
            if (!e.driver()) return false;
            Target t = target(*e.driver(), object);
            return t.object != nullptr && t.object->HasProperty(object, pid, a);
        });
    }
    // Property entries may address any registered object, not just a device, so they resolve
    // through target() and report an unknown ID as kAudioHardwareBadObjectError.
    static Status IsPropertySettable(void* self, std::uint32_t object, std::int32_t pid,
                                     const AudioObjectPropertyAddress* a, bool* out) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Target t = target(*e.driver(), object);
            return t.object ? t.object->IsPropertySettable(object, pid, a, out) : kAudioHardwareBadObjectError;
        });
    }
    static Status GetPropertyDataSize(void* self, std::uint32_t object, std::int32_t pid,
                                      const AudioObjectPropertyAddress* a, std::uint32_t qs, const void* q,
                                      std::uint32_t* out) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Target t = target(*e.driver(), object);
            return t.object ? t.object->GetPropertyDataSize(object, pid, a, qs, q, out) : kAudioHardwareBadObjectError;
        });
    }
    static Status GetPropertyData(void* self, std::uint32_t object, std::int32_t pid,
                                  const AudioObjectPropertyAddress* a, std::uint32_t qs, const void* q,
                                  std::uint32_t inSize, std::uint32_t* outSize, void* out) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Target t = target(*e.driver(), object);
            return t.object ? t.object->GetPropertyData(object, pid, a, qs, q, inSize, outSize, out)
                            : kAudioHardwareBadObjectError;
        });
    }
    static Status SetPropertyData(void* self, std::uint32_t object, std::int32_t pid,
                                  const AudioObjectPropertyAddress* a, std::uint32_t qs, const void* q,
                                  std::uint32_t inSize, const void* data) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Target t = target(*e.driver(), object);
            return t.object ? t.object->SetPropertyData(object, pid, a, qs, q, inSize, data) : kAudioHardwareBadObjectError;
        });
    }
    static Status StartIO(void* self, std::uint32_t dev, std::uint32_t client) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->StartIO(client) : kAudioHardwareBadDeviceError;
        });
    }
    static Status StopIO(void* self, std::uint32_t dev, std::uint32_t client) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->StopIO(client) : kAudioHardwareBadDeviceError;
        });
    }
    // If the driver is gone or the device unknown, the three outputs are not written, so a caller
    // must check the status before using them.
    static Status GetZeroTimeStamp(void* self, std::uint32_t dev, std::uint32_t client, double* sampleTime,
                                   std::uint64_t* hostTime, std::uint64_t* seed) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->GetZeroTimeStamp(client, sampleTime, hostTime, seed) : kAudioHardwareBadDeviceError;
        });
    }
    static Status WillDoIOOperation(void* self, std::uint32_t dev, std::uint32_t client, std::uint32_t op,
                                    bool* willDo, bool* inPlace) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->WillDoIOOperation(client, op, willDo, inPlace) : kAudioHardwareBadDeviceError;
        });
    }
    // Begin, do and end are counted as separate calls, so Shutdown can fall between them. The
    // later steps of that cycle then get kAudioHardwareNotRunningError and the device never sees
    // them; a device must not depend on every begin being followed by an end.
    static Status BeginIOOperation(void* self, std::uint32_t dev, std::uint32_t client, std::uint32_t op,
                                   std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->BeginIOOperation(client, op, frames, cycle) : kAudioHardwareBadDeviceError;
        });
    }
    // Only the device ID is resolved here. The stream ID is handed on, ahead of the client, for
    // the device to interpret.
    static Status DoIOOperation(void* self, std::uint32_t dev, std::uint32_t stream, std::uint32_t client,
                                std::uint32_t op, std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle,
                                void* main, void* secondary) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->DoIOOperation(stream, client, op, frames, cycle, main, secondary) : kAudioHardwareBadDeviceError;
        });
    }
    static Status EndIOOperation(void* self, std::uint32_t dev, std::uint32_t client, std::uint32_t op,
                                 std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle) {
        Entry e(self);
        return contain(kAudioHardwareUnspecifiedError, [&]() -> Status {
            if (!e.driver()) return kAudioHardwareNotRunningError;
            Device* d = device(*e.driver(), dev);
            return d ? d->EndIOOperation(client, op, frames, cycle) : kAudioHardwareBadDeviceError;
        });
    }
    // The server is done with the driver: IO ends and the host is never called again, so it may
    // go away. The driver itself stays until the plug-in releases it.
    static void Release(void* self) {
        // Release is counted like the other entries, so a Shutdown on another thread waits for it.
        // After Shutdown has cleared the driver it does nothing.
        Entry e(self);
        contain([&] {
            if (!e.driver()) return;
            Driver& d = *e.driver();
            // IO is stopped before the host is detached, in the same order as in Shutdown. The
            // gate keeps its driver pointer, so later calls through the table still reach the
            // driver.
            if (d.plugin_)
                for (const auto& device : d.plugin_->GetDevices()) device->StopAllIO();
            d.context_->DetachHost();
        });
    }
};

Driver::Driver(std::shared_ptr<Context> context, std::shared_ptr<Plugin> plugin, std::shared_ptr<Storage> storage)
    : context_(std::move(context)), plugin_(std::move(plugin)), storage_(std::move(storage)), gate_(newGate()) {
    DriverInterface& t = gate_->table;
    // The server passes self back on each call. Pointing it at the gate and not at this driver
    // means a late call still reads valid memory.
    t.self = gate_;
    t.Initialize = &DriverEntries::Initialize;
    t.AddDeviceClient = &DriverEntries::AddDeviceClient;
    t.RemoveDeviceClient = &DriverEntries::RemoveDeviceClient;
    t.PerformDeviceConfigurationChange = &DriverEntries::PerformDeviceConfigurationChange;
    t.AbortDeviceConfigurationChange = &DriverEntries::AbortDeviceConfigurationChange;
    t.HasProperty = &DriverEntries::HasProperty;
    t.IsPropertySettable = &DriverEntries::IsPropertySettable;
    t.GetPropertyDataSize = &DriverEntries::GetPropertyDataSize;
    t.GetPropertyData = &DriverEntries::GetPropertyData;
    t.SetPropertyData = &DriverEntries::SetPropertyData;
    t.StartIO = &DriverEntries::StartIO;
    t.StopIO = &DriverEntries::StopIO;
    t.GetZeroTimeStamp = &DriverEntries::GetZeroTimeStamp;
    t.WillDoIOOperation = &DriverEntries::WillDoIOOperation;
    t.BeginIOOperation = &DriverEntries::BeginIOOperation;
    t.DoIOOperation = &DriverEntries::DoIOOperation;
    t.EndIOOperation = &DriverEntries::EndIOOperation;
    t.Release = &DriverEntries::Release;
    // Comes last, once the members and the table are filled in. A call made through the table
    // before this point would find no driver and be turned away.
    gate_->driver.store(this, std::memory_order_seq_cst);
}

Driver::~Driver() { Shutdown(); }

// The pointer stays valid after the driver is destroyed, because it points into the gate.
DriverInterface* Driver::GetReference() const { return &gate_->table; }

// Returns true once the driver is drained. False means calls were still running when the bound ran
// out: new calls are already refused, but IO has not been stopped nor the host detached here, and
// another call resumes the wait. A call made from inside an entry would wait for its own count.
bool Driver::Shutdown(std::chrono::milliseconds bound) {
    // Makes a repeat call, such as the destructor's after an explicit Shutdown, return at once
    // without stopping the devices again.
    if (drained_) return true;
    // Must come before the count is read. From here on a new call only raises the count briefly
    // and leaves, so the count can drain.
    gate_->driver.store(nullptr, std::memory_order_seq_cst);
    // Bounded by a count of short sleeps (no clock read: a manual clock may stand still).
    const auto steps = bound.count();
    for (long long i = 0; gate_->inFlight.load(std::memory_order_seq_cst) != 0; ++i) {
        // A bound of 3 ms allows three sleeps and a fourth look at the count before giving up. A
        // bound of 0 looks once and does not sleep.
        if (i >= steps) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drained_ = true;
    // Reached only with no counted call left, so no table entry is working in a device while its
    // IO is stopped.
    if (plugin_)
        for (const auto& d : plugin_->GetDevices()) d->StopAllIO();
    context_->DetachHost();
    return true;
}

}  // namespace aspl
