#pragma once
// Times of the signal's impulses at both ends of the plug-in: when the cycle that pushed each one
// into the virtual device, or took it out to a real output, woke ("wake"), and the host time at
// which the frame is due to be heard there ("due": the cycle's output time stamp plus the frame's
// offset at the device's rate), with the frames of that cycle. Both sides run on device IO threads,
// so they only fill preallocated slots.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audioserver/capture/CaptureSink.h"
#include "audioserver/clients/SignalSource.h"

namespace quorrasim {

struct MarkerTime {
    double wake = 0;  // host seconds
    double due = 0;
    std::uint32_t frames = 0;  // of the cycle that carried it
};

class MarkerLog {
public:
    void add(MarkerTime t) noexcept;
    std::size_t size() const { return std::min(count_.load(std::memory_order_acquire), times_.size()); }
    MarkerTime at(std::size_t i) const { return times_[i]; }

private:
    std::array<MarkerTime, 1 << 15> times_{};
    std::atomic<std::size_t> count_{0};
};

// An IO proc on the virtual device, started after the program's, so each call sees what the
// program wrote in the same cycle: the impulses among those frames are logged.
class PushWatch {
public:
    explicit PushWatch(const audioserver::SignalSource& program) : program_(program) {}
    ~PushWatch();
    PushWatch(const PushWatch&) = delete;
    PushWatch& operator=(const PushWatch&) = delete;
    int start(AudioObjectID device);
    const MarkerLog& log() const { return log_; }

private:
    static OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                           AudioBufferList* output, const AudioTimeStamp* outputTime, void* self);
    const audioserver::SignalSource& program_;
    MarkerLog log_;
    AudioObjectID device_ = 0;
    AudioDeviceIOProcID proc_ = nullptr;
};

// Passes a card's mix on to `inner` and logs the peak of each impulse in its first channel.
class CaptureWatch final : public audioserver::CaptureSink {
public:
    CaptureWatch(std::shared_ptr<audioserver::CaptureSink> inner, double trueRate)
        : inner_(std::move(inner)), trueRate_(trueRate) {}
    void write(const audioserver::CaptureRecord& record, const AudioBufferList& mix) noexcept override;
    const MarkerLog& log() const { return log_; }

private:
    std::shared_ptr<audioserver::CaptureSink> inner_;
    double trueRate_;
    MarkerLog log_;
    double peak_ = 0;          // of the impulse being read, 0 outside one
    MarkerTime peakTime_;
};

double hostSeconds(std::uint64_t hostTicks);

// One JSON line per impulse: {"marker":"push"|"capture","device":KEY,"wake":S,"due":S,"frames":N}.
void writeMarkers(std::FILE* to, const char* side, const std::string& device, const MarkerLog& log);

}  // namespace quorrasim
