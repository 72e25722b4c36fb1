/*
 * Runs a virtual audio device: it queues configuration changes for the host, keeps streams and
 * controls, counts IO starts and passes mixed audio to a handler. Setters wrap their work in an
 * action for RequestConfigurationChange, and PerformConfigurationChange later applies it and sends
 * the notifications. StartIO starts the timeline and raises the running flag, which the time-stamp
 * and IO calls check before they enter their overridable Impl methods. One mutex guards the change
 * queue and another the clients and start count; the IO path takes neither.
 */
#include "platform/aspl/Device.h"

#include <cmath>
#include <exception>

#include "platform/clock/Clock.h"

namespace aspl {

namespace {

// The device whose configuration change this thread is performing, if any.
thread_local const Device* t_performingChange = nullptr;

// Both ends of a range count, so a single fixed rate is written as a range with equal ends, such
// as 44100 to 44100. An empty list offers nothing.
bool rateOffered(Float64 rate, const std::vector<AudioValueRange>& ranges) {
    if (!std::isfinite(rate) || rate <= 0) return false;
    for (const AudioValueRange& r : ranges)
        if (rate >= r.mMinimum && rate <= r.mMaximum) return true;
    return false;
}

// An explicit period wins. Otherwise it is one second of frames, so 44100.0 gives 44100. A rate
// below 1 or not finite gives 1, which keeps the period from being zero.
UInt32 initialPeriod(const DeviceParameters& p) {
    if (p.ZeroTimeStampPeriod != 0) return p.ZeroTimeStampPeriod;
    if (!std::isfinite(p.SampleRate) || p.SampleRate < 1.0) return 1;
    return static_cast<UInt32>(std::lround(p.SampleRate));
}

}  // namespace

// The period is computed from the member params_, not from the moved-from argument; this works
// because params_ is declared first and so is initialised first. Until
// SetAvailableSampleRatesAsync takes effect, the starting rate is the only one offered.
Device::Device(std::shared_ptr<Context> context, DeviceParameters params)
    : Object(std::move(context), kAudioDeviceClassID, kAudioObjectClassID, kPlugInObjectID),
      params_(std::move(params)),
      nominalRate_(params_.SampleRate),
      zeroTimeStampPeriod_(initialPeriod(params_)),
      availableRates_(std::vector<AudioValueRange>{{params_.SampleRate, params_.SampleRate}}) {}

Device::~Device() = default;

// --- Configuration changes ---------------------------------------------------------------------

void Device::RequestConfigurationChange(std::function<void()> action) {
    // The lease lives to the end of the function, so DetachHost waits for the host call below
    // instead of letting the host go away during it.
    const HostLease lease(*GetContext());
    const HostInterface* host = lease.get();
    if (host == nullptr || host->RequestDeviceConfigurationChange == nullptr) {
        if (action) action();  // nobody observes the device yet
        return;
    }
    UInt64 id = 0;
    {
        // Released before the host is called, so a host that performs the change straight away
        // from within that call can take the same mutex.
        std::lock_guard lock(changeMutex_);
        id = nextChangeID_++;
        pendingChanges_.push_back({id, std::move(action)});
    }
    if (t_performingChange == this) return;  // the change being performed picks it up
    host->RequestDeviceConfigurationChange(host->self, GetID(), id, nullptr);
}

// The ID is ignored and the whole queue is drained. If changes 1 and 2 are waiting, the call for 1
// runs both, and the call for 2 finds an empty queue and still succeeds.
OSStatus Device::PerformConfigurationChange(UInt64, void*) {
    // Saved and put back at the end, so that performing another device's change from inside an
    // action doesn't lose the outer marker.
    const Device* outer = t_performingChange;
    t_performingChange = this;
    for (;;) {
        PendingChange next;
        {
            // Held only while an entry is taken out. An action may itself call a setter that
            // queues more work under this mutex, and holding it across the action would deadlock.
            std::lock_guard lock(changeMutex_);
            if (pendingChanges_.empty()) break;
            next = std::move(pendingChanges_.front());
            pendingChanges_.pop_front();
        }
        // A request may carry no action, and calling an empty std::function would throw.
        if (!next.action) continue;
        // A failing action is reported and the loop goes on, so later changes still run and the
        // thread's marker is still restored.
        try {
            next.action();
        } catch (const std::exception& e) {
            GetContext()->tracer->Message(e.what());
        } catch (...) {
            GetContext()->tracer->Message("configuration change action failed");
        }
    }
    t_performingChange = outer;
    return kAudioHardwareNoError;
}

// An ID that is no longer queued, for instance because an earlier drain ran it, is not an error.
OSStatus Device::AbortConfigurationChange(UInt64 action, void*) {
    std::lock_guard lock(changeMutex_);
    for (auto it = pendingChanges_.begin(); it != pendingChanges_.end(); ++it) {
        if (it->id == action) {
            pendingChanges_.erase(it);
            break;
        }
    }
    return kAudioHardwareNoError;
}

// --- Asynchronous setters ----------------------------------------------------------------------

void Device::SetAvailableSampleRatesAsync(std::vector<AudioValueRange> rates) {
    RequestConfigurationChange([this, rates = std::move(rates)] {
        availableRates_.set(rates);
        NotifyPropertiesChanged({kAudioDevicePropertyAvailableNominalSampleRates});
    });
}

OSStatus Device::SetNominalSampleRateAsync(Float64 rate) {
    // Checked now so the caller gets an immediate answer, and again in SetNominalSampleRateImpl,
    // because a change queued earlier may have replaced the ranges by then.
    if (!rateOffered(rate, availableRates_.get())) return kAudioHardwareIllegalOperationError;
    RequestConfigurationChange([this, rate] { SetNominalSampleRateImpl(rate); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetNominalSampleRateImpl(Float64 rate) {
    if (!rateOffered(rate, availableRates_.get())) return kAudioHardwareIllegalOperationError;
    // Setting the current rate leaves the timeline alone and sends no notification.
    if (rate == GetNominalSampleRate()) return kAudioHardwareNoError;
    // The new rate is stored before the timeline restarts, so a restarted timeline isn't measured
    // at the old rate.
    nominalRate_.store(rate, std::memory_order_release);
    restartTimeline();
    NotifyPropertiesChanged({kAudioDevicePropertyNominalSampleRate});
    return kAudioHardwareNoError;
}

void Device::SetZeroTimeStampPeriodAsync(UInt32 frames) {
    // Zero is raised to one frame, the same floor that initialPeriod keeps.
    if (frames == 0) frames = 1;
    RequestConfigurationChange([this, frames] {
        if (zeroTimeStampPeriod_.exchange(frames, std::memory_order_acq_rel) == frames) return;
        restartTimeline();
        NotifyPropertiesChanged({kPropertyZeroTimeStampPeriod});
    });
}

// The stream joins the list only when the change is performed; until then GetStreamCount and the
// lookups don't see it. A null stream is ignored.
void Device::AddStreamAsync(std::shared_ptr<Stream> stream) {
    if (!stream) return;
    RequestConfigurationChange([this, stream = std::move(stream)] {
        const Direction direction = stream->GetDirection();
        streams_.update([&](Streams& list) { list.push_back(stream); });
        NotifyPropertiesChanged({kAudioDevicePropertyStreams, kPropertyOwnedObjects});
        // Sent separately because the stream configuration belongs to one direction and is
        // announced in that direction's scope.
        NotifyPropertiesChanged({kAudioDevicePropertyStreamConfiguration},
                                direction == Direction::Output ? kAudioObjectPropertyScopeOutput
                                                               : kAudioObjectPropertyScopeInput);
    });
}

std::shared_ptr<Stream> Device::AddStreamAsync(StreamParameters params) {
    // shared_from_this needs a device already owned by a shared_ptr, so this overload can't be
    // used from a constructor; it would throw std::bad_weak_ptr there.
    auto stream = std::make_shared<Stream>(GetContext(), shared_from_this(), std::move(params));
    AddStreamAsync(stream);
    return stream;
}

std::shared_ptr<VolumeControl> Device::AddVolumeControlAsync(AudioObjectPropertyScope scope) {
    VolumeControlParameters p;
    p.Scope = scope;
    auto control = std::make_shared<VolumeControl>(GetContext(), GetID(), p);
    // The control is returned at once but becomes visible to GetVolumeControl only after this
    // action has run.
    RequestConfigurationChange([this, control] {
        volumes_.update([&](Volumes& list) { list.push_back(control); });
        NotifyPropertiesChanged({kPropertyControlList, kPropertyOwnedObjects});
    });
    return control;
}

std::shared_ptr<MuteControl> Device::AddMuteControlAsync(AudioObjectPropertyScope scope) {
    MuteControlParameters p;
    p.Scope = scope;
    auto control = std::make_shared<MuteControl>(GetContext(), GetID(), p);
    RequestConfigurationChange([this, control] {
        mutes_.update([&](Mutes& list) { list.push_back(control); });
        NotifyPropertiesChanged({kPropertyControlList, kPropertyOwnedObjects});
    });
    return control;
}

// Published at once instead of being queued as a configuration change.
void Device::SetIOHandler(std::shared_ptr<IORequestHandler> handler) { ioHandler_.set(std::move(handler)); }

// --- Streams and controls ----------------------------------------------------------------------

UInt32 Device::GetStreamCount(Direction direction) const {
    UInt32 n = 0;
    for (const auto& s : streams_.get())
        if (s->GetDirection() == direction) ++n;
    return n;
}

// The index counts within one direction, because the && decrements it only for streams that match.
// With an input followed by outputs A and B, output index 1 skips the input, drops to 0 at A and
// returns B. An index past the end gives null.
std::shared_ptr<Stream> Device::GetStreamByIndex(Direction direction, UInt32 index) const {
    for (const auto& s : streams_.get())
        if (s->GetDirection() == direction && index-- == 0) return s;
    return nullptr;
}

std::shared_ptr<Stream> Device::GetStreamByID(AudioObjectID id) const {
    for (const auto& s : streams_.get())
        if (s->GetID() == id) return s;
    return nullptr;
}

// Returns a bare pointer without sharing ownership, so the caller depends on the stream being kept
// alive elsewhere, normally by this device's list.
const Stream* Device::ownStream(AudioObjectID objectID) const {
    for (const auto& s : streams_.get())
        if (s->GetID() == objectID) return s.get();
    return nullptr;
}

// Where several controls share a scope, the first one added is returned.
std::shared_ptr<VolumeControl> Device::GetVolumeControl(AudioObjectPropertyScope scope) const {
    for (const auto& c : volumes_.get())
        if (c->GetScope() == scope) return c;
    return nullptr;
}

std::shared_ptr<MuteControl> Device::GetMuteControl(AudioObjectPropertyScope scope) const {
    for (const auto& c : mutes_.get())
        if (c->GetScope() == scope) return c;
    return nullptr;
}

std::vector<AudioObjectID> Device::GetOwnedObjectIDs() const {
    std::vector<AudioObjectID> ids;
    for (const auto& s : streams_.get()) ids.push_back(s->GetID());
    for (const auto& c : volumes_.get()) ids.push_back(c->GetID());
    for (const auto& c : mutes_.get()) ids.push_back(c->GetID());
    return ids;
}

// --- Clients and IO ----------------------------------------------------------------------------

OSStatus Device::AddClient(UInt32 clientID) {
    std::lock_guard lock(clientMutex_);
    clients_.insert(clientID);
    return kAudioHardwareNoError;
}

OSStatus Device::RemoveClient(UInt32 clientID) {
    std::lock_guard lock(clientMutex_);
    return clients_.erase(clientID) == 1 ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

OSStatus Device::StartIO(UInt32) {
    bool first = false;
    {
        std::lock_guard lock(clientMutex_);
        if (ioStartCount_ == 0) {
            // The timeline starts before the running flag is stored with release order, so an IO
            // thread that sees the flag through IsRunning also sees the started timeline.
            timeline_.Start(platform::clock().hostTicks());
            ioRunning_.store(true, std::memory_order_release);
            first = true;
        }
        ++ioStartCount_;
    }
    // Sent after the lock is released, so the host isn't called with clientMutex_ held. Only the
    // step from zero to one start is announced.
    if (first) NotifyPropertiesChanged({kAudioDevicePropertyDeviceIsRunning});
    return kAudioHardwareNoError;
}

OSStatus Device::StopIO(UInt32) {
    bool last = false;
    {
        std::lock_guard lock(clientMutex_);
        // A stop without a matching start is refused, which also keeps the unsigned count from
        // wrapping below zero.
        if (ioStartCount_ == 0) return kAudioHardwareIllegalOperationError;
        if (--ioStartCount_ == 0) {
            ioRunning_.store(false, std::memory_order_release);
            last = true;
        }
    }
    if (last) NotifyPropertiesChanged({kAudioDevicePropertyDeviceIsRunning});
    return kAudioHardwareNoError;
}

// Sends no notification. A StopIO that arrives afterwards finds the count at zero and is refused.
void Device::StopAllIO() {
    std::lock_guard lock(clientMutex_);
    ioStartCount_ = 0;
    ioRunning_.store(false, std::memory_order_release);
}

UInt32 Device::GetIOClientCount() const {
    std::lock_guard lock(clientMutex_);
    return ioStartCount_;
}

void Device::restartTimeline() {
    // A stopped device needs no restart here, since the next first StartIO starts the timeline
    // anyway.
    if (IsRunning()) timeline_.Start(platform::clock().hostTicks());
}

OSStatus Device::GetZeroTimeStamp(UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed) {
    if (!IsRunning()) return kAudioHardwareNotRunningError;
    return GetZeroTimeStampImpl(clientID, outSampleTime, outHostTime, outSeed);
}

OSStatus Device::GetZeroTimeStampImpl(UInt32, Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed) {
    const Float64 rate = GetNominalSampleRate();
    // The available ranges don't protect the constructor's SampleRate, so an unusable rate is
    // caught here before the timeline is queried.
    if (!std::isfinite(rate) || rate <= 0) return kAudioHardwareUnspecifiedError;
    const platform::Clock& clock = platform::clock();
    const ZeroTimeline::Stamp stamp =
        timeline_.Query(clock.hostTicks(), GetZeroTimeStampPeriod(), rate, clock.timebase());
    if (outSampleTime) *outSampleTime = stamp.sampleTime;
    if (outHostTime) *outHostTime = stamp.hostTime;
    if (outSeed) *outSeed = stamp.seed;
    return kAudioHardwareNoError;
}

OSStatus Device::WillDoIOOperation(UInt32, UInt32 operationID, bool* outWillDo, bool* outWillDoInPlace) const {
    // Both answers are required. Write-mix is the only operation accepted, and it is done in
    // place, which is why DoIOOperationImpl ignores the secondary buffer.
    if (outWillDo == nullptr || outWillDoInPlace == nullptr) return kAudioHardwareBadObjectError;
    *outWillDo = operationID == kAudioServerPlugInIOOperationWriteMix;
    *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus Device::BeginIOOperation(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo* cycleInfo) {
    if (!IsRunning()) return kAudioHardwareNotRunningError;
    return BeginIOOperationImpl(clientID, operationID, ioBufferFrameSize, cycleInfo);
}

OSStatus Device::DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void* secondaryBuffer) {
    // IO calls that arrive after the last stop are turned away before an override can see them.
    if (!IsRunning()) return kAudioHardwareNotRunningError;
    return DoIOOperationImpl(streamID, clientID, operationID, ioBufferFrameSize, cycleInfo, mainBuffer, secondaryBuffer);
}

OSStatus Device::EndIOOperation(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                const AudioServerPlugInIOCycleInfo* cycleInfo) {
    if (!IsRunning()) return kAudioHardwareNotRunningError;
    return EndIOOperationImpl(clientID, operationID, ioBufferFrameSize, cycleInfo);
}

OSStatus Device::BeginIOOperationImpl(UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

OSStatus Device::DoIOOperationImpl(AudioObjectID streamID, UInt32, UInt32 operationID, UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void*) {
    if (operationID != kAudioServerPlugInIOOperationWriteMix) return kAudioHardwareNoError;
    // Points at the list's own shared_ptr instead of copying it, so no reference count is touched
    // on the IO thread.
    const std::shared_ptr<Stream>* stream = nullptr;
    for (const auto& s : streams_.get())
        if (s->GetID() == streamID) stream = &s;
    // An unknown stream is an error even when no handler is set; an input stream, a null buffer or
    // a missing handler below just means there is nothing to do.
    if (stream == nullptr) return kAudioHardwareBadStreamError;
    if ((*stream)->GetDirection() != Direction::Output || mainBuffer == nullptr) return kAudioHardwareNoError;
    const std::shared_ptr<IORequestHandler>& handler = ioHandler_.get();
    if (!handler) return kAudioHardwareNoError;
    // Widened to 64 bits before multiplying, so the product can't wrap before the limit check. For
    // example, 512 frames of 8 bytes each give 4096.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(ioBufferFrameSize) * (*stream)->GetPhysicalFormat().mBytesPerFrame;
    if (bytes > UINT32_MAX) return kAudioHardwareBadPropertySizeError;
    // The handler receives the cycle's current sample time first and its output sample time
    // second; without cycle information both are 0.
    const Float64 zeroTimestamp = cycleInfo ? cycleInfo->mCurrentTime.mSampleTime : 0.0;
    const Float64 timestamp = cycleInfo ? cycleInfo->mOutputTime.mSampleTime : 0.0;
    handler->OnWriteMixedOutput(*stream, zeroTimestamp, timestamp, mainBuffer, static_cast<UInt32>(bytes));
    return kAudioHardwareNoError;
}

OSStatus Device::EndIOOperationImpl(UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

}  // namespace aspl
