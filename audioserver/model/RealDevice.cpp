/*
 * Runs a simulated output and input device from two sides. Callers read and set properties under
 * `mutex_`; setters that matter to IO also store the new value in an atomic. The cycle thread asks
 * `nextCycleHostTime()` when to wake, then calls `runCycle()`, which loads those atomics, stamps
 * the times, runs the IO procs, passes the mix to the capture sink and advances the planner.
 * `nextCycleHostTime()` must come first in a new run, because it is what starts the planner.
 * Unplugging is final: `alive_` never becomes true again.
 */
#include "audioserver/model/RealDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audioserver/model/Caller.h"

namespace audioserver {
namespace {

// A selector needs a row here and a case in `read()`, and a settable one (third value true) also a
// case in `write()`. The two rows with a fourth value are the ones whose read uses `input`, the
// clock source id being asked about.
constexpr AudioObject::Property kRealDeviceProperties[] = {
    {kAudioObjectPropertyName, kAllScopes, false},
    {kAudioObjectPropertyManufacturer, kAllScopes, false},
    {kAudioDevicePropertyDeviceUID, kAllScopes, false},
    {kAudioDevicePropertyTransportType, kAllScopes, false},
    {kAudioDevicePropertyDeviceIsAlive, kAllScopes, false},
    {kAudioDevicePropertyDeviceIsRunning, kAllScopes, false},
    {kAudioDevicePropertyStreamConfiguration, kOutput | kInput, false},
    {kAudioDevicePropertyStreams, kAllScopes, false},
    {kAudioDevicePropertyNominalSampleRate, kAllScopes, true},
    {kAudioDevicePropertyAvailableNominalSampleRates, kAllScopes, false},
    {kAudioDevicePropertyBufferFrameSize, kAllScopes, true},
    {kAudioDevicePropertyBufferFrameSizeRange, kAllScopes, false},
    {kAudioDevicePropertyHogMode, kAllScopes, true},
    {kAudioDevicePropertyLatency, kGlobalOutput, false},
    {kAudioDevicePropertySafetyOffset, kGlobalOutput, false},
    {kAudioDevicePropertyClockSource, kAllScopes, true},
    {kAudioDevicePropertyClockSources, kAllScopes, false},
    {kAudioDevicePropertyClockSourceNameForIDCFString, kAllScopes, false, true},
    {kAudioDevicePropertyClockSourceKindForID, kAllScopes, false, true},
    {kAudioDevicePropertyClockDomain, kAllScopes, false},
    {kAudioDevicePropertyRateScalar, kAllScopes, false},
    {kAudioDevicePropertyIOThreadOSWorkgroup, kGlobal, false},
    {kAudioDevicePropertyVolumeScalar, kOutput, true},
    {kAudioDevicePropertyMute, kOutput, true},
};

// Builds an AudioBufferList as raw bytes: the count, then one AudioBuffer per entry with its
// channel count, no data size and a null pointer. Channels {2, 2} give a count of 2 and two stereo
// buffers.
PropertyValue bufferList(const std::vector<UInt32>& channels) {
    const auto n = static_cast<UInt32>(channels.size());
    std::vector<unsigned char> bytes(AudioBufferListSize(n), 0);
    std::memcpy(bytes.data(), &n, sizeof n);
    for (UInt32 i = 0; i < n; ++i) {
        const AudioBuffer b{channels[i], 0, nullptr};
        std::memcpy(bytes.data() + offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer), &b, sizeof b);
    }
    return PropertyValue::record(std::move(bytes));
}

template <class T>
bool readArg(UInt32 size, const void* data, T& out) {
    // The size must match exactly; a larger buffer is refused too, so a Float32 sent for a Float64
    // rate, or the reverse, is never misread.
    if (size != sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

}  // namespace

// The base class is built before `spec_`, so it can still read `spec`; the later initializers must
// use `spec_`, since `spec` has been moved from. `ioFrames_` copies `bufferFrames_`, already
// clamped, so the cycle and the property start out equal.
RealDevice::RealDevice(ObjectContext& context, RealDeviceSpec spec, std::uint64_t seed,
                       std::shared_ptr<CaptureSink> capture)
    : Device(context, spec.outputBuffers, spec.bufferFrameMax),
      spec_(std::move(spec)),
      capture_(std::move(capture)),
      workgroup_(coreaudio::createWorkgroup(spec_.uid.c_str())),
      nominalRate_(spec_.nominalRate),
      bufferFrames_(std::clamp(spec_.bufferFrames, spec_.bufferFrameMin, spec_.bufferFrameMax)),
      latency_(spec_.latencyFrames),
      safetyOffset_(spec_.safetyOffsetFrames),
      hogPid_(spec_.hogPid),
      clockSourceId_(spec_.clockSourceId),
      ioRate_(spec_.nominalRate),
      ioFrames_(bufferFrames_),
      ioSafetyOffset_(spec_.safetyOffsetFrames),
      ioBasePpm_(spec_.timing.ppm),
      currentPpm_(spec_.timing.ppm),
      planner_(spec_.timing, seed) {
    volumes_.fill(1.0f);
    // Channels are numbered from 1 across the buffers of one direction: output buffers {2, 4} give
    // streams starting at channels 1 and 3. The count restarts for the inputs.
    UInt32 channel = 1;
    for (UInt32 ch : spec_.outputBuffers) {
        streams_.push_back(std::make_shared<Stream>(context, static_cast<StreamOwner&>(*this), true, ch, channel, spec_.streamLatencyFrames));
        channel += ch;
    }
    channel = 1;
    for (UInt32 ch : spec_.inputBuffers) {
        streams_.push_back(std::make_shared<Stream>(context, static_cast<StreamOwner&>(*this), false, ch, channel, spec_.streamLatencyFrames));
        channel += ch;
    }
}

RealDevice::~RealDevice() { os_release(workgroup_); }

std::vector<std::shared_ptr<AudioObject>> RealDevice::streams() const {
    return {streams_.begin(), streams_.end()};
}

std::span<const AudioObject::Property> RealDevice::properties() const { return kRealDeviceProperties; }

// A dead device still answers whether it is alive, so that callers can find out why their other
// reads fail.
OSStatus RealDevice::availability(AudioObjectPropertySelector selector) const {
    if (alive() || selector == kAudioDevicePropertyDeviceIsAlive) return kAudioHardwareNoError;
    return kAudioHardwareBadDeviceError;
}

OSStatus RealDevice::startable() const { return alive() ? kAudioHardwareNoError : kAudioHardwareBadDeviceError; }

// Holds `mutex_` for the whole read, so code that already has the lock must not call this: the
// mutex is not recursive. Strings and lists are copied into `out`, which stays valid after the
// lock is gone.
OSStatus RealDevice::read(const Address& address, UInt32 input, PropertyValue& out) const {
    std::lock_guard lock(mutex_);
    const bool inputScope = address.mScope == kAudioObjectPropertyScopeInput;
    switch (address.mSelector) {
        case kAudioObjectPropertyName:
            out = PropertyValue::string(spec_.name);
            break;
        case kAudioObjectPropertyManufacturer:
            out = PropertyValue::string(spec_.manufacturer);
            break;
        case kAudioDevicePropertyDeviceUID:
            out = PropertyValue::string(spec_.uid);
            break;
        case kAudioDevicePropertyTransportType:
            out = PropertyValue::scalar(spec_.transport);
            break;
        case kAudioDevicePropertyDeviceIsAlive:
            out = PropertyValue::scalar<UInt32>(alive() ? 1 : 0);
            break;
        case kAudioDevicePropertyDeviceIsRunning:
            out = PropertyValue::scalar<UInt32>(ioRunning() ? 1 : 0);
            break;
        case kAudioDevicePropertyStreamConfiguration:
            out = bufferList(inputScope ? spec_.inputBuffers : spec_.outputBuffers);
            break;
        case kAudioDevicePropertyStreams: {
            std::vector<AudioObjectID> ids;
            // Global scope lists both directions. For input scope `inputScope` is true and only
            // streams whose `output()` is false pass; for the other scopes it is the reverse.
            for (const auto& s : streams_)
                if (address.mScope == kAudioObjectPropertyScopeGlobal || s->output() != inputScope)
                    ids.push_back(s->id());
            out = PropertyValue::list(ids);
            break;
        }
        case kAudioDevicePropertyNominalSampleRate:
            out = PropertyValue::scalar(nominalRate_);
            break;
        case kAudioDevicePropertyAvailableNominalSampleRates:
            out = PropertyValue::list(spec_.rates);
            break;
        case kAudioDevicePropertyBufferFrameSize:
            out = PropertyValue::scalar(bufferFrames_);
            break;
        case kAudioDevicePropertyBufferFrameSizeRange:
            out = PropertyValue::scalar(AudioValueRange{double(spec_.bufferFrameMin), double(spec_.bufferFrameMax)});
            break;
        case kAudioDevicePropertyHogMode:
            out = PropertyValue::scalar(hogPid_);
            break;
        case kAudioDevicePropertyLatency:
            out = PropertyValue::scalar(latency_);
            break;
        case kAudioDevicePropertySafetyOffset:
            out = PropertyValue::scalar(safetyOffset_);
            break;
        case kAudioDevicePropertyClockSource:
            out = PropertyValue::scalar(clockSourceId_);
            break;
        case kAudioDevicePropertyClockSources: {
            std::vector<UInt32> ids;
            for (const auto& c : spec_.clockSources) ids.push_back(c.id);
            out = PropertyValue::list(ids);
            break;
        }
        case kAudioDevicePropertyClockSourceNameForIDCFString:
        case kAudioDevicePropertyClockSourceKindForID: {
            auto it = std::find_if(spec_.clockSources.begin(), spec_.clockSources.end(),
                                   [&](const ClockSourceSpec& c) { return c.id == input; });
            // An id that is not among the clock sources is an error, not an empty name.
            if (it == spec_.clockSources.end()) return kAudioHardwareIllegalOperationError;
            out = address.mSelector == kAudioDevicePropertyClockSourceKindForID ? PropertyValue::scalar(it->kind)
                                                                                : PropertyValue::string(it->name);
            break;
        }
        case kAudioDevicePropertyClockDomain:
            out = PropertyValue::scalar(spec_.clockDomain);
            break;
        case kAudioDevicePropertyRateScalar:
            // A drift of 50 ppm reads as 1.00005. The value comes from the last cycle run, or from
            // the spec before the first one, and is atomic because the cycle stores it without the
            // lock.
            out = PropertyValue::scalar(1.0 + currentPpm_.load(std::memory_order_relaxed) * 1e-6);
            break;
        case kAudioDevicePropertyIOThreadOSWorkgroup:
            out = PropertyValue::workgroup(workgroup_);
            break;
        case kAudioDevicePropertyVolumeScalar:
            // The element indexes the array directly, so it must be below 32.
            out = PropertyValue::scalar(volumes_[address.mElement]);
            break;
        case kAudioDevicePropertyMute:
            out = PropertyValue::scalar(muted_);
            break;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
    return kAudioHardwareNoError;
}

// Takes no lock up front: the three setters it calls lock `mutex_` themselves, and locking here as
// well would deadlock. The cases handled in place lock only after the argument has been read.
OSStatus RealDevice::write(const Address& address, UInt32 size, const void* data) {
    switch (address.mSelector) {
        case kAudioDevicePropertyNominalSampleRate: {
            Float64 rate;
            if (!readArg(size, data, rate)) return kAudioHardwareBadPropertySizeError;
            return setNominalRate(rate);
        }
        case kAudioDevicePropertyBufferFrameSize: {
            UInt32 frames;
            if (!readArg(size, data, frames)) return kAudioHardwareBadPropertySizeError;
            return setBufferFrames(frames);
        }
        case kAudioDevicePropertyHogMode: {
            SInt32 pid;
            if (!readArg(size, data, pid)) return kAudioHardwareBadPropertySizeError;
            return setHogOwner(pid);
        }
        case kAudioDevicePropertyClockSource: {
            UInt32 sourceId;
            if (!readArg(size, data, sourceId)) return kAudioHardwareBadPropertySizeError;
            std::lock_guard lock(mutex_);
            if (std::none_of(spec_.clockSources.begin(), spec_.clockSources.end(),
                             [&](const ClockSourceSpec& c) { return c.id == sourceId; }))
                return kAudioHardwareIllegalOperationError;
            // Setting the value already in force succeeds without a notification; the other
            // setters keep the same rule.
            if (sourceId != clockSourceId_) {
                clockSourceId_ = sourceId;
                changed(kAudioDevicePropertyClockSource);
            }
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyVolumeScalar: {
            Float32 volume;
            if (!readArg(size, data, volume)) return kAudioHardwareBadPropertySizeError;
            // NaN would pass through the clamp unchanged and then compare unequal to itself, so
            // every later set would count as a change. Infinities are refused here too, while
            // finite values out of range are clamped: 1.5 becomes 1.
            if (!std::isfinite(volume)) return kAudioHardwareIllegalOperationError;
            volume = std::clamp(volume, 0.0f, 1.0f);
            std::lock_guard lock(mutex_);
            if (volume != volumes_[address.mElement]) {
                volumes_[address.mElement] = volume;
                changedAt(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, address.mElement);
            }
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyMute: {
            UInt32 muted;
            if (!readArg(size, data, muted)) return kAudioHardwareBadPropertySizeError;
            // Any nonzero value counts as 1, so writing 5 to a muted device changes nothing.
            const UInt32 value = muted != 0 ? 1 : 0;
            std::lock_guard lock(mutex_);
            if (value != muted_) {
                muted_ = value;
                changedAt(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain);
            }
            return kAudioHardwareNoError;
        }
        default:
            return kAudioHardwareIllegalOperationError;
    }
}

// Returns a bit mask with bit e set for element e; the main element is bit 0. Volume elements {1,
// 2} give binary 110, so there is no main volume, and an empty list gives 0. Elements must be
// below 32 for the shift to be valid.
unsigned RealDevice::elementsOf(AudioObjectPropertySelector selector) const {
    if (selector == kAudioDevicePropertyVolumeScalar) {
        unsigned elements = 0;
        for (UInt32 e : spec_.volumeElements) elements |= 1u << e;
        return elements;
    }
    if (selector == kAudioDevicePropertyMute) return spec_.mute ? 1u : 0u;
    return 1u;
}

OSStatus RealDevice::setNominalRate(double rate) {
    if (!std::isfinite(rate) || !rateListed(spec_.rates, rate)) return kAudioDeviceUnsupportedFormatError;
    std::lock_guard lock(mutex_);
    const UInt64 generation = ++rateGeneration_;  // cancels a change still pending
    // Comes after the generation step on purpose. At 48000 with a change to 44100 pending, setting
    // 48000 again returns here, yet the pending action finds a newer generation and does nothing.
    if (rate == nominalRate_) return kAudioHardwareNoError;
    if (spec_.rateChangeDelayMillis <= 0) {
        applyRateLocked(rate);
        return kAudioHardwareNoError;
    }
    // Milliseconds to nanoseconds to ticks: a delay of 250 ms is 250,000,000 ns. The caller gets
    // success at once, and reads show the old rate until the change is due.
    const UInt64 due = context().nowHostTicks() +
                       context().nanosToTicks(static_cast<UInt64>(spec_.rateChangeDelayMillis * 1e6));
    // The action holds only a weak reference, so a waiting change does not keep a removed device
    // in existence. `shared_from_this()` needs the device to be owned by a shared_ptr.
    std::weak_ptr<RealDevice> self = std::static_pointer_cast<RealDevice>(shared_from_this());
    context().runAt(due, [self, generation, rate] {
        if (auto d = self.lock()) {
            std::lock_guard l(d->mutex_);
            // Both tests run under the lock, so a newer set or an unplug has either happened
            // already and stops this change, or comes after it.
            if (d->rateGeneration_ == generation && d->alive()) d->applyRateLocked(rate);
        }
    });
    return kAudioHardwareNoError;
}

// Property and atomic change together while the caller holds `mutex_`; the running cycle picks up
// the new rate at its next `cycleInputs()`.
void RealDevice::applyRateLocked(double rate) {
    nominalRate_ = rate;
    ioRate_.store(rate, std::memory_order_release);
    changed(kAudioDevicePropertyNominalSampleRate);
}

void RealDevice::changeNominalRate(double rate) {
    std::lock_guard lock(mutex_);
    // Raised even if the rate stays the same, so an earlier delayed set cannot later undo what
    // happened to the hardware.
    ++rateGeneration_;
    if (alive() && rate != nominalRate_) applyRateLocked(rate);
}

OSStatus RealDevice::setBufferFrames(UInt32 frames) {
    std::lock_guard lock(mutex_);
    // Sizes out of range are moved to the nearest limit, not refused: with limits 16 and 4096,
    // asking for 8 gives 16 and still succeeds. A caller has to read the value back to know what
    // it got.
    frames = std::clamp(frames, spec_.bufferFrameMin, spec_.bufferFrameMax);
    if (frames != bufferFrames_) {
        bufferFrames_ = frames;
        ioFrames_.store(frames, std::memory_order_release);
        notifyDeviceAndStreams(kAudioDevicePropertyBufferFrameSize);
    }
    return kAudioHardwareNoError;
}

// -1 means no owner. A caller may take a free device or give up its own hold; if process 200 holds
// it, process 100 gets a permissions error even when passing -1. Releasing a device nobody holds
// succeeds without a notification.
OSStatus RealDevice::setHogOwner(SInt32 pid) {
    const SInt32 caller = callerPid();
    if (pid != -1 && pid != caller) return kAudioHardwareIllegalOperationError;  // only for oneself
    std::lock_guard lock(mutex_);
    if (hogPid_ != -1 && hogPid_ != caller) return kAudioDevicePermissionsError;
    if (pid != hogPid_) {
        hogPid_ = pid;
        changed(kAudioDevicePropertyHogMode);
    }
    return kAudioHardwareNoError;
}

// Output streams answer these selectors with the device's own values, so their listeners have to
// hear of the change as well.
void RealDevice::notifyDeviceAndStreams(AudioObjectPropertySelector selector) {
    changed(selector);
    for (const auto& s : streams_)
        if (s->output()) changed(s->id(), selector, kGlobalOutput);
}

// The flag and the generation change under the lock, which keeps a delayed rate change from
// landing on a dead device. The rest runs after the lock is released and only once, since a second
// call returns early. The scheduler is told last, when `nextCycleHostTime()` already returns
// nothing.
void RealDevice::unplug() {
    {
        std::lock_guard lock(mutex_);
        if (!alive()) return;
        alive_.store(false, std::memory_order_release);
        ++rateGeneration_;
    }
    os_workgroup_cancel(workgroup_);
    changed(kAudioDevicePropertyDeviceIsAlive);
    context().ioStateChanged();
}

void RealDevice::setBasePpm(double ppm) { ioBasePpm_.store(ppm, std::memory_order_release); }

// Requests add up until a cycle takes them: 2 ms and then 3 ms before the next cycle make one gap
// of 5 ms.
void RealDevice::requestGap(UInt64 nanos) { ioGapNanos_.fetch_add(nanos, std::memory_order_acq_rel); }

// An empty optional leaves that value alone. Only the safety offset has an atomic copy, because
// the cycle uses it to place output; latency is merely reported. Streams have a latency of their
// own, so a new device latency is announced for the device alone.
void RealDevice::setLatency(std::optional<UInt32> latencyFrames, std::optional<UInt32> safetyOffsetFrames) {
    std::lock_guard lock(mutex_);
    if (!alive()) return;
    if (latencyFrames && *latencyFrames != latency_) {
        latency_ = *latencyFrames;
        changed(kAudioDevicePropertyLatency);
    }
    if (safetyOffsetFrames && *safetyOffsetFrames != safetyOffset_) {
        safetyOffset_ = *safetyOffsetFrames;
        ioSafetyOffset_.store(safetyOffset_, std::memory_order_release);
        notifyDeviceAndStreams(kAudioDevicePropertySafetyOffset);
    }
}

OSStatus RealDevice::streamAvailability() const { return alive() ? kAudioHardwareNoError : kAudioHardwareBadStreamError; }

double RealDevice::streamSampleRate() const {
    std::lock_guard lock(mutex_);
    return nominalRate_;
}

// Goes through `read()`, which takes the lock. The input is 0 because the selectors that streams
// pass on do not use it.
OSStatus RealDevice::streamRead(AudioObjectPropertySelector selector, PropertyValue& out) const {
    return read({selector, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain}, 0, out);
}

// Ends in `setBufferFrames()`, so a size set through one stream applies to the whole device and is
// announced everywhere.
OSStatus RealDevice::streamWrite(AudioObjectPropertySelector selector, UInt32 size, const void* data) {
    if (selector != kAudioDevicePropertyBufferFrameSize) return kAudioHardwareIllegalOperationError;
    return write({selector, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain}, size, data);
}

CycleInputs RealDevice::cycleInputs() {
    CycleInputs in;
    in.nominalRate = ioRate_.load(std::memory_order_acquire);
    in.frames = ioFrames_.load(std::memory_order_acquire);
    in.basePpm = ioBasePpm_.load(std::memory_order_acquire);
    return in;
}

std::optional<UInt64> RealDevice::nextCycleHostTime() {
    if (!alive() || !ioRunning()) return std::nullopt;
    const UInt64 generation = runGeneration();
    // A new run restarts the planner from that run's start time; within a run the plan carries on
    // from cycle to cycle.
    if (generation != plannedGeneration_) {
        planner_.start(runStartHostTime(), platform::clock().timebase(), cycleInputs());
        plannedGeneration_ = generation;
    }
    return planner_.current().wakeHostTime;
}

void RealDevice::runCycle() {
    if (!alive()) return;
    // Settings are taken once, at the boundary, so a buffer size changed during the cycle does not
    // affect the frames being played.
    planner_.begin(cycleInputs());
    const Cycle& c = planner_.current();
    const UInt32 flags = kAudioTimeStampSampleHostTimeValid | kAudioTimeStampRateScalarValid;

    AudioTimeStamp now{};
    now.mSampleTime = c.sampleTime;
    now.mHostTime = c.boundaryHostTime;
    now.mRateScalar = c.rateScalar;
    now.mFlags = flags;

    AudioTimeStamp output = now;
    // Output lands one buffer plus the safety offset after the boundary: at sample 1024 with 512
    // frames and an offset of 64, that is sample 1600. The host time is worked out from this
    // sample on the device's own clock, so drift is included.
    output.mSampleTime = c.sampleTime + c.frames + ioSafetyOffset_.load(std::memory_order_acquire);
    output.mHostTime = planner_.clock().hostAt(output.mSampleTime);

    UInt32 called = 0;
    const AudioBufferList& mix = runIOProcs(now, output, c.frames, called);
    if (capture_) capture_->write({c.wakeHostTime, output.mHostTime, output.mSampleTime, c.frames, called}, mix);

    // Relaxed order is enough, as no other data is published through this value.
    currentPpm_.store(planner_.ppm(), std::memory_order_relaxed);
    // Exchange takes and clears the gap in one step, so a request arriving at the same moment
    // counts now or next cycle and is not lost. This comes last, after the stamps and the capture
    // have used the current cycle.
    planner_.advance(ioGapNanos_.exchange(0, std::memory_order_acq_rel));
}

}  // namespace audioserver
