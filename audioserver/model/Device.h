#pragma once
// A device of the system's device list. Real sound cards are one kind (RealDevice); devices
// that a loaded plug-in publishes will be another. This base owns what every device does the
// same way: the registry of IO procs and the calling of them once per IO cycle.
//
// IO procs live in a fixed table of slots, so an IO cycle never allocates or locks:
// - The IO thread raises a slot's in-flight count, then looks at its state, and calls the proc
//   only when it is Started; then it lowers the count and wakes any waiter.
// - Stop and Destroy change the state under ioMutex_, release the mutex and wait for the in-flight
//   count to reach zero. Both sides use sequentially consistent operations, so either the cycle
//   sees the new state or the waiter sees the cycle's count: after Stop returns no call runs.
// - A proc that stops or destroys itself from inside its own call does not wait for itself.
// The mutex is never held while a proc runs, so a proc's owner can call Stop from any thread.

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audioserver/capture/CaptureSink.h"
#include "audioserver/model/AudioObject.h"

namespace audioserver {

class Device : public AudioObject {
public:
    static constexpr std::size_t kMaxIOProcs = 16;

    Device(ObjectContext& context, std::vector<UInt32> outputChannelsPerBuffer, UInt32 maxFrames);
    ~Device() override;

    virtual bool alive() const = 0;
    virtual bool hasOutput() const { return !outputChannels_.empty(); }
    virtual std::string uid() const = 0;
    // Stream objects the system registers along with the device.
    virtual std::vector<std::shared_ptr<AudioObject>> streams() const { return {}; }
    // Called once the system has assigned IDs to the device and its streams.
    virtual void registered() {}

    OSStatus createIOProc(AudioDeviceIOProc proc, void* clientData, UInt64 token, AudioDeviceIOProcID& out);
    OSStatus destroyIOProc(AudioDeviceIOProcID id);
    OSStatus startIO(AudioDeviceIOProcID id);
    OSStatus stopIO(AudioDeviceIOProcID id);
    bool ioRunning() const { return running_.load(std::memory_order_acquire); }

    // Scheduler side. Both are called by one thread per device (the device's IO thread, or the
    // stepped scheduler's caller): the host time of the next IO cycle, if one is due, and the
    // cycle itself, run when the clock has reached that time.
    virtual std::optional<UInt64> nextCycleHostTime() = 0;
    virtual void runCycle() = 0;
    // The IO thread is held up: the next cycle comes `nanos` late and the ones it missed then run
    // back to back. Only a device whose clock waits for its IO thread (a plug-in's) can stall; a
    // sound card misses its deadlines instead (a gap).
    virtual bool requestStall(UInt64 /*nanos*/) { return false; }

protected:
    // Why Start must fail now (a dead device), or no error.
    virtual OSStatus startable() const { return kAudioHardwareNoError; }
    // IO went from stopped to running (start host time given) or back; called under ioMutex_.
    virtual void ioRunningChanged(bool running, UInt64 hostTicks);

    // Runs every started proc for one cycle of `frames` frames and sums what they wrote into the
    // mix, which it returns (laid out per the output configuration, mData pointing at the mix).
    const AudioBufferList& runIOProcs(const AudioTimeStamp& now, const AudioTimeStamp& output, UInt32 frames,
                                      UInt32& procsCalled) noexcept;

    const std::vector<UInt32>& outputChannels() const { return outputChannels_; }
    UInt32 totalOutputChannels() const;
    UInt32 maxFrames() const { return maxFrames_; }

    // The running generation: increases every time IO goes from stopped to running.
    UInt64 runGeneration() const { return runGeneration_.load(std::memory_order_acquire); }
    UInt64 runStartHostTime() const { return runStartHost_.load(std::memory_order_acquire); }

private:
    enum State : UInt32 { kFree, kCreated, kStarted, kClosing };
    struct Slot {
        std::atomic<UInt32> state{kFree};
        std::atomic<UInt32> inFlight{0};
        AudioDeviceIOProc proc = nullptr;
        void* clientData = nullptr;
        UInt64 token = 0;
    };

    Slot* slotFor(AudioDeviceIOProcID id);
    void waitIdle(Slot& slot);
    void setState(Slot& slot, State state);  // under ioMutex_, keeps the running count

    struct BufferList;
    static void freeList(AudioBufferList* list);

    std::vector<UInt32> outputChannels_;
    UInt32 maxFrames_;
    std::array<Slot, kMaxIOProcs> slots_{};

    std::mutex ioMutex_;
    UInt32 startedCount_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<UInt64> runGeneration_{0};
    std::atomic<UInt64> runStartHost_{0};

    // IO-thread buffers, sized once for the largest cycle.
    std::vector<std::vector<float>> procBuffers_, mixBuffers_;
    std::unique_ptr<AudioBufferList, void (*)(AudioBufferList*)> procList_{nullptr, &freeList};
    std::unique_ptr<AudioBufferList, void (*)(AudioBufferList*)> mixList_{nullptr, &freeList};
};

}  // namespace audioserver
