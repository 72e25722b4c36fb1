/*
 * Starts, restarts and stops an output unit that plays silence into the virtual device. A start
 * finds the device, asks it for the buffer size, then creates, configures and starts a unit,
 * noting each stage in the shared block before trying it, so that a failure leaves its place
 * behind. Control code shares the unit and the mapping under the engine lock; the render callback
 * takes no lock and reads only the two atomics. A unit has to be disposed of before the mapping
 * goes, because its callback writes through that mapping.
 */
#include "app/engine/VirtualBufferPrimer.h"

#include <atomic>
#include <memory>
#include <string>

#include "app/engine/DeviceBufferFrames.h"
#include "app/engine/DeviceQueries.h"
#include "app/engine/EngineEnvironment.h"
#include "app/engine/EngineLock.h"
#include "app/engine/EngineLog.h"
#include "app/engine/SettingRules.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"

namespace {

// Written just before the step is tried, so after a failed start primerStage still names the step
// that failed; kStarted follows once the unit runs.
enum Stage : std::uint32_t {
    kFindComponent = 1,
    kCreateInstance = 2,
    kEnableOutput = 3,
    kDisableInput = 4,
    kCurrentDevice = 5,
    kStreamFormat = 6,
    kMaxFramesPerSlice = 7,
    kRenderCallback = 8,
    kInitialize = 9,
    kStart = 10,
    kStarted = 11,
    kFailedBeforeAnyStage = 99,
};

enum PrimerState : std::uint32_t { kOff = 0, kRunning = 1, kFailed = 2 };

// Under the engine lock.
AudioUnit primerUnit = nullptr;
std::unique_ptr<posix::SharedMapping> primerMapping;

// Read by the render callback as well.
std::atomic<RTDirectStats*> primerStats{nullptr};
// Set once a unit has started and returned to 0 when it is disposed of. Relaxed order is enough,
// since no other data depends on seeing this value.
std::atomic<std::uint32_t> primerFrames{0};

// T comes from the field alone, because type_identity_t keeps the value out of deduction; an
// enumerator or 0u then converts to the field's type. Without a mapping the write is dropped.
template <class T>
void put(T RTDirectStats::*field, std::type_identity_t<T> value) {
    if (RTDirectStats* s = primerStats.load(std::memory_order_acquire)) rt::store(s->*field, value);
}

void mapStatusFields() {
    // A mapping left by an earlier start is reused, be it on a change of size or after a start
    // that failed.
    if (primerMapping) return;
    auto mapping = std::make_unique<posix::SharedMapping>(engine::ipc());
    const posix::SharedMapping::Options options{.wholeObject = false, .requireOwner = true};
    // Without the block the primer runs all the same, only without its status fields.
    if (mapping->map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadWrite,
                     options) == nullptr)
        return;
    // The release pairs with the acquire loads in put() and the render callback, so whoever sees
    // the pointer also sees the finished mapping. Moving the unique_ptr afterwards does not move
    // the mapping object.
    primerStats.store(static_cast<RTDirectStats*>(mapping->data()), std::memory_order_release);
    primerMapping = std::move(mapping);
}

void unmapStatusFields() {
    // Clearing the pointer stops later loads, but not a callback that already holds the old value,
    // so the unit must have stopped before this runs.
    primerStats.store(nullptr, std::memory_order_release);
    primerMapping.reset();
}

// Takes down a started unit in the reverse order of its start. The caller still has to clear
// primerUnit and primerFrames.
void disposeUnit(AudioUnit unit) {
    AudioOutputUnitStop(unit);
    AudioUnitUninitialize(unit);
    AudioComponentInstanceDispose(unit);
}

// Leaves primerStage alone, so that stage and error together tell where the start ended and why.
void fail(OSStatus status) {
    put(&RTDirectStats::primerState, kFailed);
    put(&RTDirectStats::primerLastError, status);
}

// Interleaved stereo floats at 48 kHz: 2 channels of 4 bytes make 8 bytes a frame, and one frame a
// packet makes 8 bytes a packet too.
AudioStreamBasicDescription primerFormat() {
    return {48000.0, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
}

}  // namespace

bool QuorraToneRTStartVirtualBufferPrimer(std::uint32_t requested) {
    std::lock_guard lock(engine::engineMutex());

    const AudioObjectID device = ResolveRTVirtualDeviceID();
    // Returns before a running unit or the status fields are touched, so both stay as they were
    // when the device is not found.
    if (device == kAudioObjectUnknown) {
        QUORRA_LOG("[QuorraTone] Virtual buffer primer failed: virtual device not found");
        return false;
    }
    const std::string name = GetDeviceName(device);
    const std::string uid = GetDeviceUIDByID(device);
    const UInt32 frames = engine::rules::clampTo<16, 4096>(requested);

    if (primerUnit != nullptr) {
        // Compares the clamped size, so a request for 5000 matches a unit running at 4096.
        if (primerFrames.load(std::memory_order_relaxed) == frames) return true;
        // The old unit goes before the new one is built; if the new start then fails, none is
        // running and primerUnit is already null.
        disposeUnit(primerUnit);
        primerUnit = nullptr;
        primerFrames.store(0, std::memory_order_relaxed);
    }

    mapStatusFields();
    // Wipes what an earlier run recorded before the first stage is noted. primerWanted is 1 from
    // here on, and a failed start leaves it so.
    put(&RTDirectStats::primerState, kOff);
    put(&RTDirectStats::primerWanted, 1u);
    put(&RTDirectStats::primerFrames, frames);
    put(&RTDirectStats::primerRenderCallbacks, 0u);
    put(&RTDirectStats::primerLastRenderFrames, 0u);
    put(&RTDirectStats::primerLastError, 0);
    put(&RTDirectStats::primerStage, 0u);

    engine::setDeviceBufferFrames(device, frames);  // a refused size does not stop the start

    put(&RTDirectStats::primerStage, kFindComponent);
    const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                                kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (component == nullptr) {
        QUORRA_LOG("[QuorraTone] Virtual buffer player failed: HALOutput component missing");
        // The lookup gives no status of its own, so -1 is recorded.
        fail(-1);
        return false;
    }

    put(&RTDirectStats::primerStage, kCreateInstance);
    AudioUnit unit = nullptr;
    if (const OSStatus status = AudioComponentInstanceNew(component, &unit); status != kAudioHardwareNoError) {
        QUORRA_LOG("[QuorraTone] Virtual buffer player failed: AudioComponentInstanceNew err=%d", static_cast<int>(status));
        fail(status);
        return false;
    }

    const UInt32 enable = 1, disable = 0;
    const AudioDeviceID target = device;
    const AudioStreamBasicDescription format = primerFormat();
    const AURenderCallbackStruct callback{&VirtualBufferPrimerRender, nullptr};
    // Ends a start that fails once the unit exists. The unit is not in primerUnit yet, so it must
    // be disposed of here; no stop is needed as it has not started. Returning false lets the
    // caller return the call itself.
    const auto failStep = [&](const char* step, OSStatus status) {
        QUORRA_LOG("[QuorraTone] Virtual buffer player failed at %s err=%d device=%u name=%s uid=%s", step,
               static_cast<int>(status), static_cast<unsigned>(device), name.c_str(), uid.c_str());
        AudioUnitUninitialize(unit);
        AudioComponentInstanceDispose(unit);
        fail(status);
        if (RTDirectStats* s = primerStats.load(std::memory_order_acquire); s && rt::load(s->primerStage) == 0)
            rt::store(s->primerStage, kFailedBeforeAnyStage);
        return false;
    };
    const auto stage = [&](Stage reached) { put(&RTDirectStats::primerStage, reached); };

    struct Setting {
        Stage stage;
        const char* name;
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        const void* data;
        UInt32 size;
    };
    // Applied from top to bottom, all before AudioUnitInitialize. The entries hold pointers to the
    // locals above, which must therefore outlive the loop. Element 0 is the output side and
    // element 1 the input side; the format on the input scope of element 0 describes what the
    // callback delivers.
    const Setting settings[] = {
        {kEnableOutput, "EnableIO(output)", kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &enable, sizeof enable},
        {kDisableInput, "EnableIO(input off)", kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &disable,
         sizeof disable},
        {kCurrentDevice, "CurrentDevice", kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &target,
         sizeof target},
        {kStreamFormat, "StreamFormat", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format},
        {kMaxFramesPerSlice, "MaximumFramesPerSlice", kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
         &frames, sizeof frames},
        {kRenderCallback, "SetRenderCallback", kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
         sizeof callback},
    };
    for (const Setting& setting : settings) {
        stage(setting.stage);
        const OSStatus s = AudioUnitSetProperty(unit, setting.id, setting.scope, setting.element, setting.data, setting.size);
        if (s == kAudioHardwareNoError) continue;
        // Only a smaller slice than the device's cycle is at stake here: the start goes on.
        if (setting.stage == kMaxFramesPerSlice)
            QUORRA_LOG("[QuorraTone] Virtual buffer player: MaximumFramesPerSlice rejected err=%d", static_cast<int>(s));
        else
            return failStep(setting.name, s);
    }
    stage(kInitialize);
    // Any status other than 0 counts as a failure.
    if (const OSStatus s = AudioUnitInitialize(unit)) return failStep("AudioUnitInitialize", s);
    stage(kStart);
    if (const OSStatus s = AudioOutputUnitStart(unit)) return failStep("AudioOutputUnitStart", s);

    // Stored only after the start succeeded, so under the lock a non-null primerUnit means a
    // started unit.
    primerUnit = unit;
    primerFrames.store(frames, std::memory_order_relaxed);
    put(&RTDirectStats::primerState, kRunning);
    put(&RTDirectStats::primerWanted, 1u);
    put(&RTDirectStats::primerFrames, frames);
    put(&RTDirectStats::primerLastError, 0);
    put(&RTDirectStats::primerStage, kStarted);
    QUORRA_LOG("[QuorraTone] Virtual buffer player started: device=%u frames=%u name=%s uid=%s", static_cast<unsigned>(device),
           static_cast<unsigned>(frames), name.c_str(), uid.c_str());
    return true;
}

void QuorraToneRTStopVirtualBufferPrimer() {
    std::lock_guard lock(engine::engineMutex());
    if (primerUnit == nullptr) return;
    disposeUnit(primerUnit);  // returns after the last render callback
    // These writes go through the mapping, so they have to come before unmapStatusFields().
    put(&RTDirectStats::primerState, kOff);
    put(&RTDirectStats::primerWanted, 0u);
    put(&RTDirectStats::primerFrames, 0u);
    primerUnit = nullptr;
    primerFrames.store(0, std::memory_order_relaxed);
    unmapStatusFields();
    QUORRA_LOG("[QuorraTone] Virtual buffer player stopped");
}

OSStatus VirtualBufferPrimerRender(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                                   AudioBufferList* data) {
    if (RTDirectStats* s = primerStats.load(std::memory_order_acquire)) {
        rt::fetchAdd(s->primerRenderCallbacks, std::uint64_t{1});
        // A cycle that reports 0 frames is recorded with the configured size instead.
        rt::store(s->primerLastRenderFrames, frames != 0 ? frames : primerFrames.load(std::memory_order_relaxed));
    }
    if (data == nullptr) return 0;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        AudioBuffer& buffer = data->mBuffers[b];
        // Fewer than 4 bytes cannot hold one float. A buffer of 4096 bytes takes 1024 zeros, which
        // is 512 stereo frames.
        if (buffer.mData == nullptr || buffer.mDataByteSize < 4) continue;
        auto* samples = static_cast<float*>(buffer.mData);
        for (UInt32 i = 0; i < buffer.mDataByteSize / 4; ++i) samples[i] = 0.0f;
    }
    return 0;
}

namespace engine {

// Unlike a stop, this writes no status fields, and it drops the mapping even when no unit runs, as
// after a failed start.
void resetVirtualBufferPrimer() {
    std::lock_guard lock(engineMutex());
    if (primerUnit != nullptr) disposeUnit(primerUnit);
    primerUnit = nullptr;
    primerFrames.store(0, std::memory_order_relaxed);
    unmapStatusFields();
}

}  // namespace engine
