#pragma once
// The application's one engine object. It holds the read-only attachment of the statistics block
// that feeds the snapshot, and the forwarding engine: when the default output is an own device
// that is not the plug-in's, the application maps the shared sample ring that device writes and,
// on each panel tick, pulls the newest frames into its processors (the spectrum analyser).
//
// Threads: everything runs on the main thread. StartForwarding and StopForwarding hold the
// engine's recursive lock (shared with the buffer primer) and inside it the processor lock; the
// pump takes only the processor lock, and only if it is free.
//
// The ring is written by another process: its mapping is refused unless the object is this
// user's and long enough, writeFrameIndex is masked before use, every copy is bounded by the
// ring, and forwardingVolume is read through ForwardingVolume().

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/engine/AudioProcessor.h"
#include "app/engine/SpectrumAnalyzer.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/RTSharedBuffer.h"

enum class EngineState : std::uint32_t {
    Stopped = 0,
    Running = 1,
    Reconnecting = 2,  // set by the routing policy when the target is lost
    Waiting = 3,       // a start is in progress or failed
};

class AudioForwarder;
namespace engine {
void resetForwarderState();
}

class AudioForwarder {
public:
    static AudioForwarder& shared();

    AudioForwarder();
    AudioForwarder(const AudioForwarder&) = delete;
    AudioForwarder& operator=(const AudioForwarder&) = delete;

    // Maps the whole object read-only (true when already attached). Refuses an object shorter
    // than the block or one that belongs to another user.
    bool AttachStatsSharedMemory(const char* name);
    void DetachStatsSharedMemory();

    const void* statsMapping() const { return stats_ ? stats_->data() : nullptr; }
    std::size_t statsMappedLength() const { return stats_ ? stats_->size() : 0; }
    // Identity of the attached object, to tell it from one that replaced it under the same name.
    dev_t statsDevice() const { return stats_ ? stats_->device() : 0; }
    ino_t statsInode() const { return stats_ ? stats_->inode() : 0; }

    // The pump: passes the frames written since the last call (the newest 4096 at most) to every
    // processor. The first call after a start only takes the ring's position.
    void UpdateVisualizers(double unused = 0.0);

    AudioObjectID virtualDevice() const { return virtualDevice_; }
    AudioObjectID outputDevice() const { return outputDevice_; }
    bool running() const { return running_; }
    EngineState state() const { return state_; }
    void setState(EngineState state) { state_ = state; }
    // The mapped ring's header, where the shell keeps forwardingVolume; null while stopped.
    RTSharedBuffer* ringHeader() const { return ringHeader_; }

    // One more processor fed by the pump until the next stop; prepared as a start prepares its
    // processors.
    void AddProcessor(std::shared_ptr<AudioProcessor> processor);

private:
    friend bool StartForwarding(AudioObjectID, bool);
    friend void StopForwarding();
    friend void engine::resetForwarderState();
    bool start(AudioObjectID outputDevice);
    void stop();
    bool mapRing();

    AudioObjectID virtualDevice_ = 0;
    AudioObjectID outputDevice_ = 0;
    bool running_ = false;
    EngineState state_ = EngineState::Stopped;
    std::unique_ptr<posix::SharedMapping> ring_;
    RTSharedBuffer* ringHeader_ = nullptr;
    const float* ringFrames_ = nullptr;
    std::unique_ptr<posix::SharedMapping> stats_;
    double sampleRate_ = 48000.0;
    std::uint32_t readPosition_ = 0;
    bool readPositionValid_ = false;
    std::vector<std::shared_ptr<AudioProcessor>> processors_;
    std::mutex processorMutex_;
    std::vector<float> block_;  // the pump's copy, allocated once
};

AudioForwarder* GetAudioForwarder();
// Starts forwarding to `outputDevice` (after stopping whatever ran). False, with the state
// Waiting, for device 0, without the own virtual device, or without a usable ring.
bool StartForwarding(AudioObjectID outputDevice, bool unused = false);
void StopForwarding();
bool IsAudioEngineRunning();
// Empty until a start has succeeded once; the same analyser afterwards, also while stopped.
std::shared_ptr<SpectrumAnalyzer> GetSpectrumAnalyzer();

// The ring's forwarding volume as the application may use it: clamped to 0..1, a non-finite
// value read as 0; 0 without a header.
float ForwardingVolume(const RTSharedBuffer* header);

namespace engine {
// Back to the state at program start: stopped, no devices, no analyser.
void resetForwarderState();
}  // namespace engine
