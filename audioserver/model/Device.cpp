/*
 * Keeps the IO procs in slots and mixes their output once per cycle. Control calls change a slot's
 * state under the mutex, then wait outside it for a call in flight, while runIOProcs() reads the
 * states without the mutex. The first start and the last stop flip the running flag, and
 * subclasses hear of it through ioRunningChanged().
 */
#include "audioserver/model/Device.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace audioserver {
namespace {

// waitIdle() compares this with the slot it is given, to tell a proc stopping itself from another
// thread doing so.
thread_local const void* callingSlot = nullptr;  // the slot whose proc this thread is running

// The list type declares a single trailing buffer, so the room for more comes from raw operator
// new; freeList() must release it the same way.
AudioBufferList* newList(UInt32 buffers) {
    void* raw = ::operator new(AudioBufferListSize(buffers));
    auto* list = new (raw) AudioBufferList{};
    list->mNumberBuffers = buffers;
    return list;
}

}  // namespace

void Device::freeList(AudioBufferList* list) { ::operator delete(list); }

Device::Device(ObjectContext& context, std::vector<UInt32> outputChannelsPerBuffer, UInt32 maxFrames)
    : AudioObject(kAudioDeviceClassID, context), outputChannels_(std::move(outputChannelsPerBuffer)),
      maxFrames_(std::max<UInt32>(maxFrames, 1)) {
    const auto n = static_cast<UInt32>(outputChannels_.size());
    procList_.reset(newList(n));
    mixList_.reset(newList(n));
    // Sized for the largest cycle: 2 channels at 512 frames take 1024 floats.
    for (UInt32 ch : outputChannels_) {
        procBuffers_.emplace_back(static_cast<std::size_t>(ch) * maxFrames_);
        mixBuffers_.emplace_back(static_cast<std::size_t>(ch) * maxFrames_);
    }
}

Device::~Device() = default;

UInt32 Device::totalOutputChannels() const {
    UInt32 total = 0;
    for (UInt32 ch : outputChannels_) total += ch;
    return total;
}

// The ID is the token in pointer form and is only compared, so tokens must differ between live
// slots. A closing slot is still returned; callers check for that state themselves. Call under
// ioMutex_.
Device::Slot* Device::slotFor(AudioDeviceIOProcID id) {
    const auto token = static_cast<UInt64>(reinterpret_cast<std::uintptr_t>(id));
    for (auto& s : slots_)
        if (s.state.load() != kFree && s.token == token) return &s;
    return nullptr;
}

void Device::setState(Slot& slot, State state) {
    const bool wasStarted = slot.state.load() == kStarted;
    slot.state.store(state);
    const bool isStarted = state == kStarted;
    // Only moves into or out of kStarted count, so starting a started slot twice does not
    // unbalance startedCount_.
    if (wasStarted == isStarted) return;
    startedCount_ += isStarted ? 1 : -1;
    const bool running = startedCount_ > 0;
    if (running != running_.load()) {
        const UInt64 now = context().nowHostTicks();
        // The start time and generation are stored before running_, so a thread that sees
        // ioRunning() true also sees the values of that run.
        if (running) {
            runStartHost_.store(now, std::memory_order_release);
            runGeneration_.fetch_add(1, std::memory_order_acq_rel);
        }
        running_.store(running, std::memory_order_release);
        ioRunningChanged(running, now);
    }
}

void Device::ioRunningChanged(bool, UInt64) {
    changed(kAudioDevicePropertyDeviceIsRunning);
    context().ioStateChanged();
}

// Call without ioMutex_: a proc that is itself waiting for the mutex could not return, and the
// count would never fall. The loop reads the count again after each wake, since a new cycle may
// have raised it.
void Device::waitIdle(Slot& slot) {
    if (callingSlot == &slot) return;  // stopping itself from inside its own call
    UInt32 n;
    while ((n = slot.inFlight.load()) != 0) slot.inFlight.wait(n);
}

OSStatus Device::createIOProc(AudioDeviceIOProc proc, void* clientData, UInt64 token, AudioDeviceIOProcID& out) {
    if (!alive()) return kAudioHardwareBadDeviceError;
    std::lock_guard lock(ioMutex_);
    for (auto& s : slots_) {
        // A proc that destroys itself frees its slot while its call is still running. The
        // in-flight test keeps that slot from being reused until the call has returned.
        if (s.state.load() != kFree || s.inFlight.load() != 0) continue;
        s.proc = proc;
        s.clientData = clientData;
        s.token = token;
        s.state.store(kCreated);
        out = reinterpret_cast<AudioDeviceIOProcID>(static_cast<std::uintptr_t>(token));
        return kAudioHardwareNoError;
    }
    return kAudioHardwareIllegalOperationError;  // every slot is taken
}

OSStatus Device::destroyIOProc(AudioDeviceIOProcID id) {
    Slot* slot;
    {
        std::lock_guard lock(ioMutex_);
        slot = slotFor(id);
        if (!slot || slot->state.load() == kClosing) return kAudioHardwareIllegalOperationError;
        // kClosing holds the slot while the mutex is released for the wait: it cannot be started,
        // stopped, destroyed again or handed to a new proc.
        setState(*slot, kClosing);
    }
    waitIdle(*slot);
    std::lock_guard lock(ioMutex_);
    slot->proc = nullptr;
    slot->clientData = nullptr;
    slot->token = 0;
    slot->state.store(kFree);
    return kAudioHardwareNoError;
}

// Starting a slot that is already started succeeds and changes nothing, provided startable() still
// agrees.
OSStatus Device::startIO(AudioDeviceIOProcID id) {
    std::lock_guard lock(ioMutex_);
    Slot* slot = slotFor(id);
    if (!slot || slot->state.load() == kClosing) return kAudioHardwareIllegalOperationError;
    if (const OSStatus s = startable(); s != kAudioHardwareNoError) return s;
    setState(*slot, kStarted);
    return kAudioHardwareNoError;
}

OSStatus Device::stopIO(AudioDeviceIOProcID id) {
    Slot* slot;
    {
        std::lock_guard lock(ioMutex_);
        slot = slotFor(id);
        if (!slot || slot->state.load() == kClosing) return kAudioHardwareIllegalOperationError;
        setState(*slot, kCreated);
    }
    waitIdle(*slot);
    return kAudioHardwareNoError;
}

// Frames beyond maxFrames_ are cut off, as the buffers hold no more. The returned list is a member
// that the next cycle overwrites, so use it before then.
const AudioBufferList& Device::runIOProcs(const AudioTimeStamp& now, const AudioTimeStamp& output, UInt32 frames,
                                          UInt32& procsCalled) noexcept {
    frames = std::min(frames, maxFrames_);
    const auto buffers = static_cast<UInt32>(outputChannels_.size());
    for (UInt32 b = 0; b < buffers; ++b) {
        const UInt32 ch = outputChannels_[b];
        std::fill_n(mixBuffers_[b].data(), static_cast<std::size_t>(ch) * frames, 0.0f);
        mixList_->mBuffers[b] = {ch, static_cast<UInt32>(ch * frames * sizeof(float)), mixBuffers_[b].data()};
    }
    procsCalled = 0;
    for (auto& slot : slots_) {
        // The count must rise before the state is read. In the other order a stop could find zero
        // and return just before the proc is called.
        slot.inFlight.fetch_add(1);
        if (slot.state.load() == kStarted) {
            // Cleared and rebuilt for each proc, because they share one list and may alter it. A
            // proc that writes nothing thus adds silence, not the samples of the one before.
            for (UInt32 b = 0; b < buffers; ++b) {
                const UInt32 ch = outputChannels_[b];
                std::fill_n(procBuffers_[b].data(), static_cast<std::size_t>(ch) * frames, 0.0f);
                procList_->mBuffers[b] = {ch, static_cast<UInt32>(ch * frames * sizeof(float)), procBuffers_[b].data()};
            }
            procList_->mNumberBuffers = buffers;
            callingSlot = &slot;
            slot.proc(id(), &now, nullptr, nullptr, procList_.get(), &output, slot.clientData);
            callingSlot = nullptr;
            ++procsCalled;
            for (UInt32 b = 0; b < buffers; ++b) {
                const std::size_t n = static_cast<std::size_t>(outputChannels_[b]) * frames;
                float* mix = mixBuffers_[b].data();
                // Reads the device's own buffer, so a proc that points mData elsewhere is not
                // heard.
                const float* written = procBuffers_[b].data();
                // A plain sum without clipping: 0.8 and 0.7 give 1.5.
                for (std::size_t i = 0; i < n; ++i) mix[i] += written[i];
            }
        }
        slot.inFlight.fetch_sub(1);
        slot.inFlight.notify_all();
    }
    return *mixList_;
}

}  // namespace audioserver
