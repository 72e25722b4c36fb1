/*
 * Pulls stereo frames from a ring in shared memory and passes them to a list of processors. start
 * finds the virtual device, maps the ring and puts the shared analyser in the list;
 * UpdateVisualizers then copies what was written since its last call into block_ and runs each
 * processor on it; stop empties the list and unmaps the ring. The read position is private to this
 * side and is not written to the ring. The statistics mapping is separate and survives start and
 * stop.
 */
#include "app/engine/AudioForwarder.h"

#include <algorithm>
#include <cmath>

#include "app/engine/DeviceQueries.h"
#include "app/engine/EngineEnvironment.h"
#include "app/engine/EngineLock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"

namespace {

constexpr std::uint32_t kRingMask = kRTSharedBufferFrames - 1;
static_assert((kRTSharedBufferFrames & kRingMask) == 0, "ring size must be a power of two");
constexpr std::uint32_t kMaxPumpFrames = 4096;
constexpr std::uint32_t kAnalyzerBands = 20;
constexpr unsigned kPrepareFrames = 1024;
constexpr unsigned kChannels = 2;

// The pointer lives on the heap and is not freed, so no destructor runs for it at exit. The
// analyser is kept outside the processor list so that it outlasts a stop.
std::shared_ptr<SpectrumAnalyzer>& analyzer() {
    static auto* instance = new std::shared_ptr<SpectrumAnalyzer>;
    return *instance;
}

}  // namespace

// Never destroyed: the attachment lives until the process exits; nothing detaches it at
// termination.
AudioForwarder& AudioForwarder::shared() {
    static AudioForwarder* const instance = new AudioForwarder;
    return *instance;
}

// Room for the largest block, 4096 frames of 2 samples or 8192 floats, so the pump allocates
// nothing.
AudioForwarder::AudioForwarder() : block_(std::size_t{kMaxPumpFrames} * kChannels) {}

bool AudioForwarder::AttachStatsSharedMemory(const char* name) {
    if (stats_) return true;
    if (name == nullptr) return false;
    auto mapping = std::make_unique<posix::SharedMapping>(engine::ipc());
    const posix::SharedMapping::Options options{.wholeObject = true, .requireOwner = true};
    if (mapping->map(name, kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly, options) == nullptr)
        return false;
    // Stored only after the mapping succeeded, so a failed attempt leaves stats_ empty and a later
    // call can try again.
    stats_ = std::move(mapping);
    return true;
}

void AudioForwarder::DetachStatsSharedMemory() { stats_.reset(); }

bool AudioForwarder::mapRing() {
    if (ring_) return true;
    auto mapping = std::make_unique<posix::SharedMapping>(engine::ipc());
    // Read-write: the shell keeps the forwarding volume in the header.
    const posix::SharedMapping::Options options{.wholeObject = false, .requireOwner = true};
    void* data = mapping->map(rt::ipcName(rt::kSharedBufferShmName), kRTSharedBufferSize,
                              posix::SharedMapping::Access::ReadWrite, options);
    if (data == nullptr) return false;
    ring_ = std::move(mapping);
    ringHeader_ = static_cast<RTSharedBuffer*>(data);
    // Treats the ring as one flat run of interleaved samples: frame f starts at sample 2 * f.
    ringFrames_ = &ringHeader_->frameRing[0][0];
    return true;
}

bool AudioForwarder::start(AudioObjectID outputDevice) {
    stop();
    // Set after stop, which would overwrite it with Stopped. Each early return below leaves this
    // state in place, with running_ false.
    state_ = EngineState::Waiting;
    if (outputDevice == 0) return false;
    outputDevice_ = outputDevice;
    virtualDevice_ = FindRTVirtualAudioDevice();
    if (virtualDevice_ == 0) return false;
    if (!mapRing()) return false;
    running_ = true;
    state_ = EngineState::Running;

    if (!analyzer()) analyzer() = std::make_shared<SpectrumAnalyzer>(kAnalyzerBands);
    std::lock_guard lock(processorMutex_);
    if (std::find(processors_.begin(), processors_.end(), analyzer()) == processors_.end()) {
        analyzer()->Prepare(sampleRate_, kPrepareFrames, kChannels);
        processors_.push_back(analyzer());
    }
    // Also covers processors added while the engine was stopped: stop leaves the list alone when
    // nothing runs, so they are still in it.
    for (const auto& processor : processors_) processor->Prepare(sampleRate_, kPrepareFrames, kChannels);
    return true;
}

void AudioForwarder::stop() {
    if (!running_) return;
    // Makes the next start take the writer's position afresh instead of continuing from a place in
    // the old mapping.
    readPositionValid_ = false;
    running_ = false;
    state_ = EngineState::Stopped;
    {
        std::lock_guard lock(processorMutex_);
        for (const auto& processor : processors_) processor->Reset();
        processors_.clear();
    }
    // Both pointers lead into the mapping, so they are cleared before it is released.
    ringHeader_ = nullptr;
    ringFrames_ = nullptr;
    ring_.reset();
}

void AudioForwarder::AddProcessor(std::shared_ptr<AudioProcessor> processor) {
    if (!processor) return;
    std::lock_guard lock(processorMutex_);
    processor->Prepare(sampleRate_, kPrepareFrames, kChannels);
    processors_.push_back(std::move(processor));
}

void AudioForwarder::UpdateVisualizers(double /*unused*/) {
    if (ringHeader_ == nullptr || ringFrames_ == nullptr || !running_) return;
    // Another process writes the index: only its ring bits mean anything.
    const std::uint32_t write = rt::load(ringHeader_->writeFrameIndex, std::memory_order_acquire) & kRingMask;
    if (!readPositionValid_) {
        readPosition_ = write;
        readPositionValid_ = true;
        return;
    }
    // Unsigned subtraction and the mask give the distance across the wrap. In a ring of 8 frames,
    // write 2 and read 6 give (2 - 6) & 7 = 4.
    std::uint32_t count = (write - readPosition_) & kRingMask;
    if (count > kMaxPumpFrames) {
        // Skips the oldest frames and keeps the newest 4096. In a ring of 16384 with write at
        // 1000, reading resumes at (1000 + 16384 - 4096) & 16383 = 13288.
        readPosition_ = (write + kRTSharedBufferFrames - kMaxPumpFrames) & kRingMask;
        count = kMaxPumpFrames;
    }
    if (count == 0) return;
    // At most two runs: up to the end of the ring, then from its start.
    float* out = block_.data();
    std::uint32_t left = count;
    while (left > 0) {
        // Bounds the copy by the end of the ring. With 8 frames, read 6 and count 4, the first run
        // takes 2 frames, the mask brings the position to 0, and the second takes the other 2.
        const std::uint32_t run = std::min(left, kRTSharedBufferFrames - readPosition_);
        const float* in = ringFrames_ + std::size_t{readPosition_} * kChannels;
        for (std::uint32_t i = 0; i < run * kChannels; ++i) out[i] = rt::load(in[i]);
        out += std::size_t{run} * kChannels;
        readPosition_ = (readPosition_ + run) & kRingMask;
        left -= run;
    }
    // Tried, not waited for, so a tick does not block here. The read position has already moved
    // on, so later ticks do not deliver a dropped block.
    std::unique_lock lock(processorMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // busy: this block is dropped
    // The processors share one writable buffer in list order, so a change made by one is seen by
    // the next.
    for (const auto& processor : processors_) processor->Process(block_.data(), count, kChannels);
}

AudioForwarder* GetAudioForwarder() { return &AudioForwarder::shared(); }

bool StartForwarding(AudioObjectID outputDevice, bool /*unused*/) {
    std::lock_guard lock(engine::engineMutex());
    return AudioForwarder::shared().start(outputDevice);
}

void StopForwarding() {
    std::lock_guard lock(engine::engineMutex());
    AudioForwarder::shared().stop();
}

bool IsAudioEngineRunning() { return AudioForwarder::shared().running(); }

std::shared_ptr<SpectrumAnalyzer> GetSpectrumAnalyzer() { return analyzer(); }

float ForwardingVolume(const RTSharedBuffer* header) {
    if (header == nullptr) return 0.0f;
    const float volume = rt::load(header->forwardingVolume);
    // The finite test has to come first: NaN compares false with both bounds, so clamp would hand
    // it back. Infinity also reads as 0, not as 1.
    return std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

namespace engine {

void resetForwarderState() {
    StopForwarding();
    AudioForwarder& forwarder = AudioForwarder::shared();
    // stop does nothing when no engine runs, so a Waiting left by a failed start has to be cleared
    // here.
    forwarder.state_ = EngineState::Stopped;
    forwarder.virtualDevice_ = 0;
    forwarder.outputDevice_ = 0;
    analyzer().reset();
}

}  // namespace engine
