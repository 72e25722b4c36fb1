#pragma once
// Applications of the simulated system: a client that plays into a device through an IO proc.
// A test signal (sine, logarithmic sweep, marker impulses, silence; markers over a tone) or the frames of a WAV file,
// started and stopped at run time. The IO proc only reads what was prepared before start and
// advances its own position; it never locks or allocates.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace audioserver {

struct TestSignal {
    enum class Kind { Sine, Sweep, Markers, Silence };
    Kind kind = Kind::Sine;
    double frequencyHz = 1000;  // sine; sweep start
    double endFrequencyHz = 20000;  // sweep end
    double seconds = 10;        // sweep length; markers repeat over it
    double amplitude = 0.5;
    double markerIntervalSeconds = 0.25;  // one full-scale single-sample impulse per interval
    bool withMarkers = false;  // a sine or sweep with the marker impulses written over it
    double phaseRadians = 0;    // sine: phase of the first frame (off a zero crossing, no frame is 0)
};

class SignalSource {
public:
    // Frames rendered at `rate`; a sweep or marker train loops after `seconds`.
    static std::unique_ptr<SignalSource> fromSignal(const TestSignal& signal, double rate);
    // A 16-bit PCM or 32-bit float WAV file, any channel count (first two played); null and
    // `error` set when unreadable.
    static std::unique_ptr<SignalSource> fromWavFile(const std::string& path, std::string& error);

    ~SignalSource();
    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

    OSStatus start(AudioObjectID device);
    OSStatus stop();

    std::uint64_t framesPlayed() const { return played_.load(std::memory_order_relaxed); }
    double rate() const { return rate_; }
    std::size_t frames() const { return stereo_.size() / 2; }
    const std::vector<float>& stereoFrames() const { return stereo_; }

private:
    SignalSource(std::vector<float> stereo, double rate, bool loop);
    static OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                           AudioBufferList* output, const AudioTimeStamp*, void* self);

    std::vector<float> stereo_;  // interleaved left, right
    double rate_;
    bool loop_;
    std::atomic<std::uint64_t> played_{0};
    AudioObjectID device_ = 0;
    AudioDeviceIOProcID proc_ = nullptr;
};

}  // namespace audioserver
