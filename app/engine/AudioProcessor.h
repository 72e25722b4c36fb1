#pragma once
// A block analyser fed by the audio forwarder with the stereo frames it pulls from the ring.

#include <atomic>

class AudioProcessor {
public:
    virtual ~AudioProcessor() = default;

    virtual void Prepare(double sampleRate, unsigned maxFrames, unsigned channels) = 0;
    // `channels` is the stride between one channel's samples in `interleaved`.
    virtual void Process(float* interleaved, unsigned frames, unsigned channels) = 0;
    virtual void Reset() = 0;
    virtual void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    virtual bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_{true};
};
