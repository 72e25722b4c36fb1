/*
 * Presents a device of a loaded plug-in driver as a device of the audio system. Property calls go
 * to the driver, and forwardRead() uses the two tables to decode its answers. For IO,
 * nextCycleHostTime() says when a cycle is due and runCycle() mixes the clients and hands the
 * result to the driver, both on a timeline learned from the driver's zero time stamps. cycleMutex_
 * keeps configuration changes out of a running cycle. Once stopAllIO() has set released_, new
 * cycles and changes no longer reach the driver.
 */
#include "audioserver/host/PluginDevice.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioserver/host/PluginStream.h"
#include "platform/coreaudio/CoreFoundation.h"

namespace audioserver {
namespace {

// The driver sees the whole server as one client: the clients are mixed first, and each StartIO,
// StopIO, time stamp and IO call below passes this id.
constexpr UInt32 kClientId = 1;

// Tells forwardRead() how to decode an answer. Scalar matters only in translations; elsewhere it
// takes the same path as Record and the bytes are passed on unchanged. String and Url answers are
// references to release, and ObjectList answers hold driver ids to translate.
enum class ValueKind { Scalar, String, Url, ObjectList, RangeList, Record };

// One property that is passed on to the driver. tableOf() turns the first four fields into the
// table that properties() returns; kind stays here for decoding.
struct Forwarded {
    AudioObjectPropertySelector selector;
    unsigned scopes;
    bool settable;
    bool translation;
    ValueKind kind;
};

// What the system's clients may ask a plug-in device; the driver answers each.
constexpr Forwarded kDeviceForwarded[] = {
    {kAudioObjectPropertyName, kGlobal, false, false, ValueKind::String},
    {kAudioObjectPropertyManufacturer, kGlobal, false, false, ValueKind::String},
    {kAudioDevicePropertyDeviceUID, kGlobal, false, false, ValueKind::String},
    {coreaudio::fourCC("muid"), kGlobal, false, false, ValueKind::String},
    {kAudioDevicePropertyTransportType, kGlobal, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyDeviceIsAlive, kGlobal, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyDeviceIsRunning, kGlobal, false, false, ValueKind::Scalar},
    {coreaudio::fourCC("dflt"), kAllScopes, false, false, ValueKind::Scalar},
    {coreaudio::fourCC("sflt"), kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyStreamConfiguration, kAllScopes, false, false, ValueKind::Record},
    {kAudioDevicePropertyStreams, kAllScopes, false, false, ValueKind::ObjectList},
    {kAudioDevicePropertyNominalSampleRate, kGlobal, true, false, ValueKind::Scalar},
    {kAudioDevicePropertyAvailableNominalSampleRates, kGlobal, false, false, ValueKind::RangeList},
    {kAudioDevicePropertyBufferFrameSize, kAllScopes, true, false, ValueKind::Scalar},
    {kAudioDevicePropertyBufferFrameSizeRange, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyLatency, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertySafetyOffset, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyClockSource, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyClockSources, kAllScopes, false, false, ValueKind::Record},
    {kAudioDevicePropertyClockSourceNameForIDCFString, kAllScopes, false, true, ValueKind::String},
    {kAudioDevicePropertyClockSourceKindForID, kAllScopes, false, true, ValueKind::Scalar},
    {kAudioDevicePropertyClockDomain, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertyVolumeScalar, kGlobalOutput, true, false, ValueKind::Scalar},
    {kAudioDevicePropertyMute, kGlobalOutput, true, false, ValueKind::Scalar},
    {kAudioDevicePropertyIcon, kAllScopes, false, false, ValueKind::Url},
    {coreaudio::fourCC("ring"), kGlobal, false, false, ValueKind::Scalar},
};

constexpr Forwarded kStreamForwarded[] = {
    {kAudioStreamPropertyDirection, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioStreamPropertyStartingChannel, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioStreamPropertyVirtualFormat, kAllScopes, true, false, ValueKind::Record},
    {kAudioStreamPropertyPhysicalFormat, kAllScopes, true, false, ValueKind::Record},
    {kAudioDevicePropertyLatency, kAllScopes, false, false, ValueKind::Scalar},
    {kAudioDevicePropertySafetyOffset, kAllScopes, false, false, ValueKind::Scalar},
};

template <std::size_t N>
std::vector<AudioObject::Property> tableOf(const Forwarded (&rows)[N]) {
    std::vector<AudioObject::Property> table;
    for (const auto& r : rows) table.push_back({r.selector, r.scopes, r.settable, r.translation});
    return table;
}

template <std::size_t N>
const Forwarded* rowFor(const Forwarded (&rows)[N], AudioObjectPropertySelector selector) {
    for (const auto& r : rows)
        if (r.selector == selector) return &r;
    return nullptr;
}

std::string utf8Of(CFStringRef s) { return coreaudio::cf::utf8String(s).value_or(std::string()); }

std::int32_t clientPid() { return static_cast<std::int32_t>(getpid()); }

}  // namespace

// Asks the driver for its channel layout and streams before the device exists, because the Device
// base takes the channels in its constructor. A failed layout query is no error here: the device
// is then made with an empty channel list.
std::shared_ptr<PluginDevice> PluginDevice::create(ObjectContext& context, aspl::DriverInterface* driver,
                                                   AudioObjectID pluginDeviceId) {
    const std::int32_t pid = clientPid();
    // Its output layout ('slay', output scope) sizes the IO buffers.
    std::vector<UInt32> channels;
    {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput, 0};
        UInt32 size = 0;
        if (driver->GetPropertyDataSize(driver->self, pluginDeviceId, pid, &a, 0, nullptr, &size) == 0 &&
            size >= AudioBufferListSize(0)) {
            std::vector<std::uint64_t> storage((size + 7) / 8);
            auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
            UInt32 got = 0;
            // mNumberBuffers alone does not bound the loop: a buffer is read only if the list up
            // to and including it fits in the bytes the driver reports.
            if (driver->GetPropertyData(driver->self, pluginDeviceId, pid, &a, 0, nullptr, size, &got, list) == 0)
                for (UInt32 i = 0; i < list->mNumberBuffers && AudioBufferListSize(i + 1) <= got; ++i)
                    channels.push_back(list->mBuffers[i].mNumberChannels);
        }
    }
    std::vector<AudioObjectID> streams;
    {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeGlobal, 0};
        UInt32 size = 0;
        if (driver->GetPropertyDataSize(driver->self, pluginDeviceId, pid, &a, 0, nullptr, &size) == 0 && size > 0) {
            streams.resize(size / sizeof(AudioObjectID));
            UInt32 got = 0;
            if (driver->GetPropertyData(driver->self, pluginDeviceId, pid, &a, 0, nullptr, size, &got, streams.data()) != 0)
                streams.clear();
            streams.resize(got / sizeof(AudioObjectID));
        }
    }
    return std::shared_ptr<PluginDevice>(
        new PluginDevice(context, driver, pluginDeviceId, std::move(channels), std::move(streams)));
}

PluginDevice::PluginDevice(ObjectContext& context, aspl::DriverInterface* driver, AudioObjectID pluginId,
                           std::vector<UInt32> outputChannels, std::vector<AudioObjectID> pluginStreams)
    : Device(context, std::move(outputChannels), 4096), driver_(driver), pluginId_(pluginId) {
    for (AudioObjectID s : pluginStreams) {
        streams_.push_back(std::make_shared<PluginStream>(context, *this, s));
        UInt32 direction = 1;
        const AudioObjectPropertyAddress a{kAudioStreamPropertyDirection, kAudioObjectPropertyScopeGlobal, 0};
        UInt32 got = 0;
        // The first stream the driver reports as output (direction 0) receives the mix in
        // runCycle(). A device whose outputStreamPluginId_ stays 0 runs its cycles without
        // DoIOOperation.
        if (outputStreamPluginId_ == 0 &&
            driver_->GetPropertyData(driver_->self, s, clientPid(), &a, 0, nullptr, sizeof direction, &got, &direction) == 0 &&
            direction == 0)
            outputStreamPluginId_ = s;
    }
}

PluginDevice::~PluginDevice() = default;

// The driver numbers its objects itself, so its ids mean nothing to the system's clients. Covers
// this device and its streams; another id gives 0, the unknown object.
AudioObjectID PluginDevice::systemIdFor(AudioObjectID pluginObject) const {
    if (pluginObject == pluginId_) return id();
    for (const auto& s : streams_)
        if (s->pluginId() == pluginObject) return s->id();
    return 0;
}

AudioObjectID PluginDevice::pluginIdFor(AudioObjectID systemObject) const {
    if (systemObject == id()) return pluginId_;
    for (const auto& s : streams_)
        if (s->id() == systemObject) return s->pluginId();
    return 0;
}

std::string PluginDevice::uid() const {
    PropertyValue v;
    const Address a{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0};
    if (forwardRead(pluginId_, a, 0, v) != kAudioHardwareNoError) return {};
    UInt32 size = sizeof(CFStringRef);
    CFStringRef s = nullptr;
    if (v.deliver(size, &s) != kAudioHardwareNoError) return {};
    std::string out = utf8Of(s);
    CFRelease(s);
    return out;
}

std::vector<std::shared_ptr<AudioObject>> PluginDevice::streams() const {
    return {streams_.begin(), streams_.end()};
}

std::span<const AudioObject::Property> PluginDevice::properties() const {
    // Never destroyed: the plug-in's own threads may still ask during process exit.
    static const auto& table = *new const std::vector<Property>(tableOf(kDeviceForwarded));
    return table;
}

OSStatus PluginDevice::read(const Address& address, UInt32 input, PropertyValue& out) const {
    return forwardRead(pluginId_, address, input, out);
}

OSStatus PluginDevice::write(const Address& address, UInt32 size, const void* data) {
    return forwardWrite(pluginId_, address, size, data);
}

// object is a driver id, and input is used by translation rows only. An answer comes in one of
// three ways: through an AudioValueTranslation, as a single CFString or CFURL reference, or as
// plain bytes whose size is asked for first. A driver error is returned with out untouched.
OSStatus PluginDevice::forwardRead(AudioObjectID object, const Address& address, UInt32 input, PropertyValue& out) const {
    const Forwarded* row = object == pluginId_ ? rowFor(kDeviceForwarded, address.mSelector)
                                               : rowFor(kStreamForwarded, address.mSelector);
    if (row == nullptr) return kAudioHardwareUnknownPropertyError;
    const std::int32_t pid = clientPid();
    auto* self = driver_->self;

    if (row->translation) {
        union {
            CFStringRef string;
            UInt32 scalar;
        } answer{};
        AudioValueTranslation t{&input, sizeof input, &answer,
                                row->kind == ValueKind::String ? UInt32{sizeof(CFStringRef)} : UInt32{sizeof(UInt32)}};
        UInt32 got = 0;
        if (const OSStatus s = driver_->GetPropertyData(self, object, pid, &address, 0, nullptr, sizeof t, &got, &t); s != 0)
            return s;
        if (row->kind == ValueKind::String) {
            out = PropertyValue::string(utf8Of(answer.string));
            CFRelease(answer.string);
        } else {
            out = PropertyValue::scalar(answer.scalar);
        }
        return kAudioHardwareNoError;
    }
    if (row->kind == ValueKind::String || row->kind == ValueKind::Url) {
        const void* ref = nullptr;
        UInt32 got = 0;
        if (const OSStatus s = driver_->GetPropertyData(self, object, pid, &address, 0, nullptr, sizeof ref, &got, &ref); s != 0)
            return s;
        if (row->kind == ValueKind::String) {
            out = PropertyValue::string(utf8Of(static_cast<CFStringRef>(ref)));
        } else {
            CFStringRef path = CFURLCopyFileSystemPath(static_cast<CFURLRef>(ref), kCFURLPOSIXPathStyle);
            out = PropertyValue::url(utf8Of(path));
            CFRelease(path);
        }
        // The driver gave this reference to the caller, so it is released once its text has been
        // copied; without this each query would leak one.
        CFRelease(ref);
        return kAudioHardwareNoError;
    }
    UInt32 size = 0;
    if (const OSStatus s = driver_->GetPropertyDataSize(self, object, pid, &address, 0, nullptr, &size); s != 0) return s;
    std::vector<unsigned char> bytes(size);
    UInt32 got = 0;
    if (const OSStatus s = driver_->GetPropertyData(self, object, pid, &address, 0, nullptr, size, &got, bytes.data()); s != 0)
        return s;
    // The driver may fill less than it announced, and a got above size must not make the vector
    // claim bytes nobody wrote.
    bytes.resize(std::min(got, size));
    switch (row->kind) {
        case ValueKind::ObjectList: {
            // Integer division drops an incomplete id at the end: 10 bytes give 2 ids. Each is
            // then replaced by the system's id, or by 0 if this device has no such object.
            std::vector<AudioObjectID> ids(bytes.size() / sizeof(AudioObjectID));
            std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(AudioObjectID));
            for (auto& id : ids) id = systemIdFor(id);
            out = PropertyValue::list(ids);
            break;
        }
        case ValueKind::RangeList: {
            std::vector<AudioValueRange> ranges(bytes.size() / sizeof(AudioValueRange));
            std::memcpy(ranges.data(), bytes.data(), ranges.size() * sizeof(AudioValueRange));
            out = PropertyValue::list(ranges);
            break;
        }
        default:
            out = PropertyValue::record(std::move(bytes));
    }
    return kAudioHardwareNoError;
}

OSStatus PluginDevice::forwardWrite(AudioObjectID object, const Address& address, UInt32 size, const void* data) {
    return driver_->SetPropertyData(driver_->self, object, clientPid(), &address, 0, nullptr, size, data);
}

// Queues the driver's request and schedules a task that performs it under cycleMutex_. The task
// holds a weak pointer, so it does nothing once the device is gone. The cycle methods look at the
// queue too, and whichever comes first does the work.
void PluginDevice::requestConfigurationChange(std::uint64_t action, void* info) {
    {
        std::lock_guard lock(changesMutex_);
        pendingChanges_.emplace_back(action, info);
    }
    changesPending_.store(true, std::memory_order_release);
    // Performed at once when no IO runs, else between two cycles.
    std::weak_ptr<AudioObject> weak = weak_from_this();
    context().runAt(context().nowHostTicks(), [weak] {
        if (auto self = std::static_pointer_cast<PluginDevice>(weak.lock())) {
            std::lock_guard betweenCycles(self->cycleMutex_);
            self->performPendingChanges();
        }
    });
}

void PluginDevice::performPendingChanges() {
    if (released_.load(std::memory_order_acquire)) return;
    // The flag is cleared before the queue is taken. A request that lands in between is taken now
    // and leaves the flag set, which costs one empty pass; the other order could leave it queued
    // with the flag down.
    if (!changesPending_.exchange(false, std::memory_order_acq_rel)) return;
    std::vector<std::pair<std::uint64_t, void*>> changes;
    {
        // Taken out under the lock and performed without it, so the driver can request a further
        // change from inside PerformDeviceConfigurationChange without a deadlock on changesMutex_.
        std::lock_guard lock(changesMutex_);
        changes.swap(pendingChanges_);
    }
    for (const auto& [action, info] : changes)
        driver_->PerformDeviceConfigurationChange(driver_->self, pluginId_, action, info);
    refreshFormat();
}

// Copies the buffer size and sample rate from the driver. A failed query or a value out of range
// keeps the previous one: frames_ must not exceed maxFrames(), and nominalRate_ is a divisor in
// the pace calculation, so zero, NaN or infinity must not get in.
void PluginDevice::refreshFormat() {
    const std::int32_t pid = clientPid();
    UInt32 frames = 0, got = 0;
    const AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    if (driver_->GetPropertyData(driver_->self, pluginId_, pid, &fsiz, 0, nullptr, sizeof frames, &got, &frames) == 0 &&
        frames >= 1 && frames <= maxFrames())
        frames_ = frames;
    Float64 rate = 0;
    const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    if (driver_->GetPropertyData(driver_->self, pluginId_, pid, &nsrt, 0, nullptr, sizeof rate, &got, &rate) == 0 &&
        std::isfinite(rate) && rate >= 1000)
        nominalRate_ = rate;
}

void PluginDevice::stopAllIO() {
    // The exchange lets only the first call go on. Setting released_ before StopIO also turns
    // later calls of ioRunningChanged() and the cycle methods away from the driver.
    if (released_.exchange(true, std::memory_order_acq_rel)) return;
    if (ioRunning()) driver_->StopIO(driver_->self, pluginId_, kClientId);
}

void PluginDevice::ioRunningChanged(bool running, UInt64 hostTicks) {
    Device::ioRunningChanged(running, hostTicks);
    if (released_.load(std::memory_order_acquire)) return;
    if (running)
        driver_->StartIO(driver_->self, pluginId_, kClientId);
    else
        driver_->StopIO(driver_->self, pluginId_, kClientId);
}

// Converts a sample time to host ticks along the line through the last zero time stamp. With
// zeroHost_ 1000000, zeroSample_ 48000 and 20000 ticks per frame, sample 48512 falls at 1000000 +
// 512 * 20000 = 11240000. A negative result gives 0, because casting it to an unsigned integer is
// undefined.
UInt64 PluginDevice::hostAt(double sampleTime) const {
    const double t = static_cast<double>(zeroHost_) + (sampleTime - zeroSample_) * ticksPerFrame_;
    return t <= 0 ? 0 : static_cast<UInt64>(t);
}

std::optional<UInt64> PluginDevice::nextCycleHostTime() {
    if (released_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard betweenCycles(cycleMutex_);
    if (!ioRunning()) {
        performPendingChanges();
        return std::nullopt;
    }
    const UInt64 generation = runGeneration();
    // A new run starts a new timeline. The format is read again, since performPendingChanges()
    // refreshes it only if something was pending, the pace goes back to nominal, and position_
    // starts at the driver's zero time stamp. Without a usable stamp, sample 0 is placed at the
    // present moment.
    if (generation != plannedGeneration_) {
        plannedGeneration_ = generation;
        performPendingChanges();
        refreshFormat();
        ticksPerFrame_ = static_cast<double>(context().nanosToTicks(1'000'000'000)) / nominalRate_;
        Float64 sample = 0;
        UInt64 host = 0, seed = 0;
        if (driver_->GetZeroTimeStamp(driver_->self, pluginId_, kClientId, &sample, &host, &seed) == 0 &&
            std::isfinite(sample)) {
            zeroSample_ = sample;
            zeroHost_ = host;
            zeroSeed_ = seed;
        } else {
            zeroSample_ = 0;
            zeroHost_ = context().nowHostTicks();
        }
        position_ = zeroSample_;
        holdUntil_ = 0;
    }
    const UInt64 due = hostAt(position_);
    // Takes the requested stall once and counts it from the later of now and the due time: with
    // due 1000, now 1500 and a stall of 300 ticks, holdUntil_ is 1800. position_ does not move, so
    // the cycles after a stall can be due in the past until they have caught up.
    if (const UInt64 stall = stallNanos_.exchange(0, std::memory_order_acq_rel); stall > 0)
        holdUntil_ = std::max(due, context().nowHostTicks()) + context().nanosToTicks(stall);
    return std::max(due, holdUntil_);
}

// Stalls add up until the next plan takes them: two requests of 5 ms hold the next cycle for 10
// ms. One made while no IO runs waits for the next run.
bool PluginDevice::requestStall(UInt64 nanos) {
    stallNanos_.fetch_add(nanos, std::memory_order_acq_rel);
    return true;
}

void PluginDevice::runCycle() {
    if (released_.load(std::memory_order_acquire)) return;
    std::lock_guard betweenCycles(cycleMutex_);
    // Done before frames_ and nominalRate_ are used, so the whole cycle runs with one buffer size
    // and rate.
    performPendingChanges();
    const double nominalTicksPerFrame = static_cast<double>(context().nanosToTicks(1'000'000'000)) / nominalRate_;

    // The driver's clock: each new zero time stamp gives the pace since the previous one.
    Float64 sample = 0;
    UInt64 host = 0, seed = 0;
    if (driver_->GetZeroTimeStamp(driver_->self, pluginId_, kClientId, &sample, &host, &seed) == 0 &&
        std::isfinite(sample)) {
        if (seed != zeroSeed_ || sample < zeroSample_) {
            // The driver's timeline restarted (a new seed; a rate change does this): the pace
            // learned from the old one no longer holds, so the nominal pace of the current rate
            // stands until the new timeline's next stamp.
            zeroSeed_ = seed;
            zeroSample_ = sample;
            zeroHost_ = host;
            position_ = sample;
            ticksPerFrame_ = nominalTicksPerFrame;
        } else if (sample > zeroSample_ && host > zeroHost_) {
            // Ticks over frames between two stamps give the pace: 341400000 ticks for 16384 frames
            // are about 20837.4 per frame. At 48 kHz with nanosecond ticks the nominal pace is
            // about 20833.3, so values between about 10416.7 and 41666.7 are taken. One outside
            // keeps the old pace, though the stamp still becomes the new anchor.
            const double pace = static_cast<double>(host - zeroHost_) / (sample - zeroSample_);
            if (pace > nominalTicksPerFrame * 0.5 && pace < nominalTicksPerFrame * 2) ticksPerFrame_ = pace;
            zeroSample_ = sample;
            zeroHost_ = host;
        }
    }

    const UInt32 flags = kAudioTimeStampSampleHostTimeValid | kAudioTimeStampRateScalarValid;
    AudioTimeStamp now{};
    now.mSampleTime = position_;
    now.mHostTime = context().nowHostTicks();
    now.mRateScalar = ticksPerFrame_ / nominalTicksPerFrame;
    now.mFlags = flags;
    AudioTimeStamp output = now;
    // What the clients render now is meant for one buffer later: at position 4800 with 512 frames
    // the output time is sample 5312.
    output.mSampleTime = position_ + frames_;
    output.mHostTime = hostAt(output.mSampleTime);

    UInt32 called = 0;
    const AudioBufferList& mix = runIOProcs(now, output, frames_, called);

    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mIOCycleCounter = ++cycleCounter_;
    cycle.mNominalIOBufferFrameSize = frames_;
    cycle.mOutputTime = output;
    cycle.mCurrentTime = now;
    cycle.mMainHostTicksPerFrame = ticksPerFrame_;
    cycle.mDeviceHostTicksPerFrame = ticksPerFrame_;
    const UInt32 op = kAudioServerPlugInIOOperationWriteMix;
    auto* self = driver_->self;
    // Begin and End reach the driver in each cycle, even without a mix or an output stream. Only
    // the first mix buffer goes out, and only to the stream chosen in the constructor.
    driver_->BeginIOOperation(self, pluginId_, kClientId, op, frames_, &cycle);
    if (outputStreamPluginId_ != 0 && mix.mNumberBuffers > 0 && mix.mBuffers[0].mData != nullptr)
        driver_->DoIOOperation(self, pluginId_, outputStreamPluginId_, kClientId, op, frames_, &cycle, mix.mBuffers[0].mData,
                               nullptr);
    driver_->EndIOOperation(self, pluginId_, kClientId, op, frames_, &cycle);

    // Advances by the frames just run, so the next due time follows from the position and not from
    // when this cycle really ran; a late cycle does not shift those after it.
    position_ += frames_;
    cycles_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace audioserver
