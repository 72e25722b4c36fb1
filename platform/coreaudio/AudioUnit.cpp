/*
 * Provides a single output audio unit on top of the AudioObject and AudioDevice calls. A client
 * finds the component, creates an instance, sets its properties, then initialises and starts it;
 * from then on the device calls ioProc, and render pulls audio from the client's callback and
 * spreads it over the device's buffers. Initialising allocates the buffers and freezes the device,
 * format and slice size, which lets the IO thread read them without a lock. The control calls on
 * an instance first look for an armed result, so a chosen status can be returned in place of the
 * real work.
 */
#include "platform/coreaudio/AudioUnit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/InjectedResult.h"

struct OpaqueAudioComponent {
    AudioComponentDescription description;
};

namespace {

constexpr UInt32 kDefaultMaxFrames = 4096;
// Together with kMaxChannels this bounds an instance's sample buffer: 16384 frames of 64 floats
// are 4 MiB.
constexpr UInt32 kMaxSliceFrames = 16384;
// Also the length of the source array in render, so supported() has to refuse formats with more
// channels.
constexpr UInt32 kMaxChannels = 64;

// The address of this object is the component handle; AudioComponentInstanceNew accepts no other.
OpaqueAudioComponent halOutput{{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0}};
// Affects searching alone: a handle found earlier can still create instances.
std::atomic<bool> halOutputAvailable{true};
std::atomic<std::size_t> liveInstances{0};

// Sizes callFaults by the enumerator Dispose, so Dispose has to remain the last call in the
// enumeration.
constexpr std::size_t kCalls = static_cast<std::size_t>(coreaudio::AudioUnitCall::Dispose) + 1;
// A property's position here is its row in propertyFaults, and AudioUnitSetProperty takes this
// list as the set of known IDs. A new property needs an entry here as well as its own handling
// there.
constexpr AudioUnitPropertyID kProperties[] = {kAudioOutputUnitProperty_EnableIO, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitProperty_StreamFormat, kAudioUnitProperty_MaximumFramesPerSlice,
                                               kAudioUnitProperty_SetRenderCallback};
constexpr std::size_t kScopes = 3;

coreaudio::InjectedResult callFaults[kCalls];
coreaudio::InjectedResult propertyFaults[std::size(kProperties)][kScopes];

// Null means the pair has no slot, either because the scope is past the table or because the
// property is not listed; callers take that as nothing to inject.
coreaudio::InjectedResult* propertyFault(AudioUnitPropertyID property, AudioUnitScope scope) {
    if (scope >= kScopes) return nullptr;
    for (std::size_t i = 0; i < std::size(kProperties); ++i)
        if (kProperties[i] == property) return &propertyFaults[i][scope];
    return nullptr;
}

// Writes status only when it returns true, so callers can return it directly.
bool injected(coreaudio::AudioUnitCall call, OSStatus& status) {
    int result = 0;
    if (!callFaults[static_cast<std::size_t>(call)].take(result)) return false;
    status = static_cast<OSStatus>(result);
    return true;
}

// Zero in the search description is a wildcard.
bool matches(OSType wanted, OSType have) { return wanted == 0 || wanted == have; }

AudioStreamBasicDescription defaultFormat() {
    return {48000.0, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
}

// Accepts the sample layout render can copy without conversion: packed 32-bit float PCM, one frame
// per packet, 1 to 64 channels.
bool supported(const AudioStreamBasicDescription& f) {
    const UInt32 required = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    // Testing only the required bits lets the non-interleaved flag through; it is read further
    // down.
    if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & required) != required) return false;
    // NaN would pass the comparison with 0, hence the separate finiteness test.
    if (!std::isfinite(f.mSampleRate) || f.mSampleRate <= 0) return false;
    if (f.mBitsPerChannel != 32 || f.mFramesPerPacket != 1) return false;
    if (f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > kMaxChannels) return false;
    const bool interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    // For non-interleaved audio the sizes describe one channel's buffer: stereo has 8 bytes per
    // frame interleaved and 4 otherwise.
    const UInt32 frameBytes = interleaved ? 4 * f.mChannelsPerFrame : 4;
    return f.mBytesPerFrame == frameBytes && f.mBytesPerPacket == frameBytes;
}

// Output channels of a device, or the status of the failed query.
OSStatus outputChannels(AudioDeviceID device, UInt32& channels) {
    const AudioObjectPropertyAddress where{kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput,
                                           kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    if (const OSStatus s = AudioObjectGetPropertyDataSize(device, &where, 0, nullptr, &size); s != kAudioHardwareNoError)
        return s;
    // Room for at least a one-buffer list, so the header can be read even if the reported size is
    // 0.
    std::vector<unsigned char> bytes(std::max<UInt32>(size, AudioBufferListSize(1)));
    size = static_cast<UInt32>(bytes.size());
    if (const OSStatus s = AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, bytes.data());
        s != kAudioHardwareNoError)
        return s;
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    // size now holds the bytes actually returned; too few to reach the buffer array count as no
    // buffers.
    const UInt32 buffers = size >= offsetof(AudioBufferList, mBuffers) ? list->mNumberBuffers : 0;
    channels = 0;
    // Adds up the channels of the buffers lying wholly within the returned bytes: two buffers of 2
    // channels give 4.
    for (UInt32 b = 0; b < buffers && AudioBufferListSize(b + 1) <= size; ++b) channels += list->mBuffers[b].mNumberChannels;
    return kAudioHardwareNoError;
}

}  // namespace

// The state behind an AudioUnit handle. Its address is the client data of the device's IO proc, so
// it must stay in place from Initialize to Uninitialize.
struct ComponentInstanceRecord {
    // Control side: the caller's thread, one call at a time.
    bool outputEnabled = true;
    AudioDeviceID device = kAudioObjectUnknown;
    AudioStreamBasicDescription format = defaultFormat();
    UInt32 maxFrames = kDefaultMaxFrames;
    AURenderCallbackStruct callback{nullptr, nullptr};
    bool initialized = false;
    // Set between a successful Initialize and Uninitialize.
    AudioDeviceIOProcID proc = nullptr;

    // Shared with the IO thread. Stop clears `running` and then waits for `inFlight` to drain;
    // the IO proc raises `inFlight` before it looks at `running`. Both sides are sequentially
    // consistent, so either the proc sees the stop or the stop sees the proc.
    std::atomic<bool> running{false};
    std::atomic<UInt32> inFlight{0};

    // IO thread only, sized at Initialize.
    std::vector<float> samples;
    // Raw bytes, because an AudioBufferList has a variable number of buffers at its end.
    std::vector<unsigned char> listBytes;

    bool interleaved() const { return (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0; }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(listBytes.data()); }

    void render(AudioBufferList& out, const AudioTimeStamp& time);
    OSStatus stop();

    static OSStatus ioProc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
                           AudioBufferList* output, const AudioTimeStamp* outputTime, void* self);
};

namespace {
// The unit whose callback is running on this thread. It lets stop() recognise that it was called
// from inside that callback.
thread_local const ComponentInstanceRecord* renderingUnit = nullptr;
}  // namespace

OSStatus ComponentInstanceRecord::ioProc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                                         const AudioTimeStamp*, AudioBufferList* output,
                                         const AudioTimeStamp* outputTime, void* self) {
    auto* unit = static_cast<ComponentInstanceRecord*>(self);
    unit->inFlight.fetch_add(1);
    if (unit->running.load() && output != nullptr) {
        const AudioTimeStamp none{};
        renderingUnit = unit;
        // The output time is preferred, then the current time, then a zeroed stamp, so the
        // callback gets a valid reference in each case.
        unit->render(*output, outputTime ? *outputTime : now ? *now : none);
        renderingUnit = nullptr;
    }
    // This is the proc's last access to the unit: once the count is back at 0, a waiting stop()
    // returns and the buffers may be freed.
    unit->inFlight.fetch_sub(1);
    return kAudioHardwareNoError;
}

// Fills one device cycle by calling the client in slices of at most maxFrames and copying the
// result channel by channel. Channels are matched by position, with no mixing or rate conversion.
void ComponentInstanceRecord::render(AudioBufferList& out, const AudioTimeStamp& time) {
    if (out.mNumberBuffers == 0) return;
    // The cycle's frames: what every device buffer has room for.
    UInt32 frames = UINT32_MAX;
    for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
        const AudioBuffer& buffer = out.mBuffers[b];
        // A stereo buffer of 4096 bytes holds 512 frames. A buffer without memory or channels
        // gives 0, and the minimum stays 0 from then on, so nothing is rendered.
        frames = buffer.mData && buffer.mNumberChannels ? std::min(frames, buffer.mDataByteSize / (4 * buffer.mNumberChannels)) : 0;
    }
    const UInt32 channels = format.mChannelsPerFrame;
    // Interleaved audio is one buffer holding all channels; otherwise there is one buffer per
    // channel. perBuffer is also the distance between two samples of the same channel.
    const UInt32 listBuffers = interleaved() ? 1 : channels;
    const UInt32 perBuffer = interleaved() ? channels : 1;
    AudioBufferList* client = list();

    for (UInt32 offset = 0; offset < frames;) {
        // With maxFrames 4096, a cycle of 10000 frames becomes slices of 4096, 4096 and 1808.
        const UInt32 n = std::min(maxFrames, frames - offset);
        // The list is rebuilt for each slice because the callback may have changed its count,
        // sizes or pointers. Non-interleaved channels lie maxFrames samples apart in the storage:
        // with 4096, the second begins at float 4096.
        client->mNumberBuffers = listBuffers;
        for (UInt32 b = 0; b < listBuffers; ++b)
            client->mBuffers[b] = {perBuffer, n * perBuffer * 4u,
                                   samples.data() + static_cast<std::size_t>(b) * maxFrames * perBuffer};
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp slice = time;
        // Only the sample time moves on with the slice; the other fields keep the values of the
        // cycle.
        slice.mSampleTime += offset;
        // Without a callback the status is -1, which takes the same silent path as a callback that
        // fails.
        const OSStatus status =
            callback.inputProc ? callback.inputProc(callback.inputProcRefCon, &flags, &slice, 0, n, client) : -1;
        const bool silent = status != 0 || (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;

        // A callback may point the buffers elsewhere; one that left too little behind is silence.
        const float* source[kMaxChannels] = {};
        // source keeps a pointer to the first sample of each client channel. Entries left null are
        // written as zeros below, so a changed buffer count or a short buffer silences the
        // channels concerned.
        if (!silent)
            for (UInt32 b = 0; b < listBuffers && client->mNumberBuffers == listBuffers; ++b) {
                const AudioBuffer& got = client->mBuffers[b];
                if (got.mData && got.mDataByteSize >= n * perBuffer * 4u)
                    for (UInt32 c = 0; c < perBuffer; ++c) source[b * perBuffer + c] = static_cast<const float*>(got.mData) + c;
            }

        UInt32 first = 0;  // device channel of the buffer's first channel
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
            const UInt32 deviceChannels = out.mBuffers[b].mNumberChannels;
            float* dst = static_cast<float*>(out.mBuffers[b].mData) + static_cast<std::size_t>(offset) * deviceChannels;
            for (UInt32 c = 0; c < deviceChannels; ++c) {
                const UInt32 g = first + c;
                // Device channels beyond the client's are silent and client channels beyond the
                // device's are dropped: stereo on a 4-channel device fills the first two and
                // zeroes the others.
                const float* src = g < channels ? source[g] : nullptr;
                // Zeros are written too, so no earlier contents remain in the frames of this
                // slice. The two strides differ because device and client may be interleaved
                // differently.
                for (UInt32 f = 0; f < n; ++f)
                    dst[static_cast<std::size_t>(f) * deviceChannels + c] = src ? src[static_cast<std::size_t>(f) * perBuffer] : 0.0f;
            }
            first += deviceChannels;
        }
        offset += n;
    }
}

OSStatus ComponentInstanceRecord::stop() {
    // Stopping a unit that is not running succeeds without touching the device.
    if (!running.load()) return kAudioHardwareNoError;
    // Cleared before the device is asked, so a proc entered from here on renders nothing even if
    // the device refuses to stop. The wait below is skipped inside the unit's own callback: that
    // call itself keeps inFlight above 0 and would wait for itself forever.
    running.store(false);
    const OSStatus status = AudioDeviceStop(device, proc);
    // The device's stop already waits for its proc; this also covers a stop the device refused.
    if (renderingUnit != this)
        while (inFlight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The device's status is passed on, but the unit counts as stopped whatever it says.
    return status;
}

extern "C" {

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    if (inDesc == nullptr || inComponent != nullptr) return nullptr;  // there is only one component
    if (!halOutputAvailable.load()) return nullptr;
    const AudioComponentDescription& have = halOutput.description;
    if (!matches(inDesc->componentType, have.componentType) || !matches(inDesc->componentSubType, have.componentSubType) ||
        !matches(inDesc->componentManufacturer, have.componentManufacturer))
        return nullptr;
    return &halOutput;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    // The handle is compared, not dereferenced, so a null or foreign component is refused here.
    if (inComponent != &halOutput || outInstance == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::InstanceNew, status)) return status;
    *outInstance = new ComponentInstanceRecord;
    liveInstances.fetch_add(1);
    return kAudioHardwareNoError;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance unit) {
    if (unit == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    // An injected status returns before anything is released: the instance still exists, is still
    // counted and can be disposed of again.
    if (injected(coreaudio::AudioUnitCall::Dispose, status)) return status;
    if (unit->initialized) AudioUnitUninitialize(unit);
    delete unit;
    liveInstances.fetch_sub(1);
    return kAudioHardwareNoError;
}

// Stores one setting after checking scope, element, size and value in turn; a refused value leaves
// the previous one in place. Armed results are looked up first, by call and then by property and
// scope.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size) {
    if (unit == nullptr || data == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::SetProperty, status)) return status;
    if (auto* fault = propertyFault(id, scope)) {
        int result = 0;
        if (fault->take(result)) return static_cast<OSStatus>(result);
    }
    // Handled ahead of the other properties because the callback may also be replaced on an
    // initialised unit, as long as it is not running.
    if (id == kAudioUnitProperty_SetRenderCallback) {
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        if (size != sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
        // render reads the proc and its client data without a lock, so they must not change while
        // IO runs.
        if (unit->running.load()) return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(&unit->callback, data, sizeof unit->callback);
        return kAudioHardwareNoError;
    }
    const bool known = std::find(std::begin(kProperties), std::end(kProperties), id) != std::end(kProperties);
    if (!known) return kAudioUnitErr_InvalidProperty;
    // The buffers are sized and the IO proc is registered from these settings, so changing them
    // requires Uninitialize first.
    if (unit->initialized) return kAudioUnitErr_Initialized;

    UInt32 value = 0;
    // The properties other than the stream format are a single UInt32, so their size is checked
    // and the value read once for all of them.
    if (id != kAudioUnitProperty_StreamFormat) {
        if (size != sizeof value) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&value, data, sizeof value);
    }
    switch (id) {
        case kAudioOutputUnitProperty_EnableIO:
            if (scope == kAudioUnitScope_Output) {
                if (element != 0) return kAudioUnitErr_InvalidElement;
                unit->outputEnabled = value != 0;
                return kAudioHardwareNoError;
            }
            if (scope == kAudioUnitScope_Input) {
                // Element 1 is the input side. Turning it off is accepted as a no-op; turning it
                // on is refused, as this unit has output only.
                if (element != 1) return kAudioUnitErr_InvalidElement;
                return value == 0 ? kAudioHardwareNoError : kAudioUnitErr_InvalidPropertyValue;
            }
            return kAudioUnitErr_InvalidScope;
        case kAudioOutputUnitProperty_CurrentDevice: {
            if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (element != 0) return kAudioUnitErr_InvalidElement;
            UInt32 channels = 0;
            // The device is queried right away, so an unknown one or one without output channels
            // is refused here and not at Initialize.
            if (const OSStatus s = outputChannels(value, channels); s != kAudioHardwareNoError) return s;
            if (channels == 0) return kAudioUnitErr_InvalidPropertyValue;
            unit->device = value;
            return kAudioHardwareNoError;
        }
        case kAudioUnitProperty_StreamFormat: {
            if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
            if (element != 0) return kAudioUnitErr_InvalidElement;
            if (size != sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
            AudioStreamBasicDescription format{};
            std::memcpy(&format, data, sizeof format);
            // Checked on a local copy, so an unsupported format does not replace the current one.
            if (!supported(format)) return kAudioUnitErr_FormatNotSupported;
            unit->format = format;
            return kAudioHardwareNoError;
        }
        case kAudioUnitProperty_MaximumFramesPerSlice:
            if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (value == 0 || value > kMaxSliceFrames) return kAudioUnitErr_InvalidPropertyValue;
            unit->maxFrames = value;
            return kAudioHardwareNoError;
        default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
    if (unit == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::Initialize, status)) return status;
    // Repeating the call is harmless: buffers and proc are left alone.
    if (unit->initialized) return kAudioHardwareNoError;
    if (!unit->outputEnabled || unit->device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
    const UInt32 channels = unit->format.mChannelsPerFrame;
    // Allocated here so that render needs no allocation on the IO thread. The default of 4096
    // stereo frames takes 8192 floats.
    unit->samples.assign(static_cast<std::size_t>(unit->maxFrames) * channels, 0.0f);
    unit->listBytes.assign(AudioBufferListSize(unit->interleaved() ? 1 : channels), 0);
    status = AudioDeviceCreateIOProcID(unit->device, &ComponentInstanceRecord::ioProc, unit, &unit->proc);
    // Undoes the allocation and leaves the unit uninitialised, so its properties can be changed
    // and the call tried again.
    if (status != kAudioHardwareNoError) {
        unit->proc = nullptr;
        unit->samples = {};
        unit->listBytes = {};
        return status;
    }
    unit->initialized = true;
    return kAudioHardwareNoError;
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
    if (unit == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::Uninitialize, status)) return status;
    if (!unit->initialized) return kAudioHardwareNoError;
    // Must come before the proc is destroyed and the buffers are freed, since it waits until no
    // render is using them.
    unit->stop();
    status = AudioDeviceDestroyIOProcID(unit->device, unit->proc);
    unit->proc = nullptr;
    // Cleared whether or not the device accepted the destroy; its status is still returned.
    unit->initialized = false;
    unit->samples = {};
    unit->listBytes = {};
    return status;
}

OSStatus AudioOutputUnitStart(AudioUnit unit) {
    if (unit == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::Start, status)) return status;
    if (!unit->initialized) return kAudioUnitErr_Uninitialized;
    if (unit->running.load()) return kAudioHardwareNoError;
    // Raised before the device starts, because the first IO cycle can arrive before
    // AudioDeviceStart returns and would otherwise be skipped. A failed start takes it back.
    unit->running.store(true);
    status = AudioDeviceStart(unit->device, unit->proc);
    if (status != kAudioHardwareNoError) unit->running.store(false);
    return status;
}

OSStatus AudioOutputUnitStop(AudioUnit unit) {
    if (unit == nullptr) return kAudioUnitErr_InvalidParameter;
    OSStatus status = 0;
    if (injected(coreaudio::AudioUnitCall::Stop, status)) return status;
    return unit->stop();
}

}  // extern "C"

namespace coreaudio {

void setHALOutputComponentAvailable(bool available) { halOutputAvailable.store(available); }

void injectAudioUnitResult(AudioUnitCall call, OSStatus status, UInt32 times) {
    callFaults[static_cast<std::size_t>(call)].arm(status, times);
}

void injectAudioUnitPropertyResult(AudioUnitPropertyID property, AudioUnitScope scope, OSStatus status, UInt32 times) {
    // A property and scope without a slot in the table are ignored silently.
    if (auto* fault = propertyFault(property, scope)) fault->arm(status, times);
}

// Clears the armed results and makes the component findable again; existing instances and their
// count are unaffected.
void resetAudioUnitFaults() {
    for (auto& f : callFaults) f.disarm();
    for (auto& row : propertyFaults)
        for (auto& f : row) f.disarm();
    halOutputAvailable.store(true);
}

std::size_t audioUnitInstanceCount() { return liveInstances.load(); }

}  // namespace coreaudio
