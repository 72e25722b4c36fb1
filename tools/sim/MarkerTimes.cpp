/*
 * Finds a test signal's impulses on both sides of the plug-in and records when each is due to be
 * heard. The push side looks up in the program's own buffer the frames it just played, while the
 * capture side scans the samples that reach a card. Both append to a fixed-size log from an IO
 * callback, and the log is printed as JSON lines afterwards.
 */
#include "tools/sim/MarkerTimes.h"

#include <algorithm>
#include <cmath>

#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"

namespace quorrasim {

namespace {
// An impulse is full scale; the chain and the resampler spread it, but its peak stays far above
// this, and the gaps between impulses stay far below.
constexpr double kImpulseThreshold = 0.3;
}  // namespace

double hostSeconds(std::uint64_t hostTicks) {
    return static_cast<double>(platform::ticksToNanos(hostTicks, platform::clock().timebase())) * 1e-9;
}

// Expects one writer per log, so its own count can be read relaxed. The slot is filled before the
// release store, which pairs with the acquire in size(), so a reader never counts an unwritten
// slot. Once the array is full, further markers are dropped.
void MarkerLog::add(MarkerTime t) noexcept {
    const std::size_t i = count_.load(std::memory_order_relaxed);
    if (i >= times_.size()) return;
    times_[i] = t;
    count_.store(i + 1, std::memory_order_release);
}

PushWatch::~PushWatch() {
    if (proc_ == nullptr) return;
    AudioDeviceStop(device_, proc_);
    AudioDeviceDestroyIOProcID(device_, proc_);
}

int PushWatch::start(AudioObjectID device) {
    if (const OSStatus s = AudioDeviceCreateIOProcID(device, &PushWatch::ioProc, this, &proc_); s != 0) {
        // A null proc_ tells the destructor that there is nothing to stop or destroy.
        proc_ = nullptr;
        return s;
    }
    device_ = device;
    return AudioDeviceStart(device, proc_);
}

OSStatus PushWatch::ioProc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
                           AudioBufferList* output, const AudioTimeStamp* outputTime, void* client) {
    auto* self = static_cast<PushWatch*>(client);
    if (output == nullptr || output->mNumberBuffers == 0 || outputTime == nullptr || now == nullptr) return 0;
    const AudioBuffer& first = output->mBuffers[0];
    if (first.mNumberChannels == 0) return 0;
    // Samples are 4-byte floats, so 4096 bytes in 2 channels make 512 frames.
    const std::uint64_t frames = first.mDataByteSize / (4 * first.mNumberChannels);
    const std::vector<float>& stereo = self->program_.stereoFrames();
    const std::size_t total = stereo.size() / 2;
    const std::uint64_t end = self->program_.framesPlayed();
    // With fewer frames played than the cycle holds, end - frames would wrap around.
    if (total == 0 || end < frames) return 0;
    const double wake = hostSeconds(now->mHostTime), due = hostSeconds(outputTime->mHostTime);
    // Positions count on past the buffer's end, hence the modulo: with end 48512, frames 512 and
    // total 48000, f = 48000 reads frame 0 and is due exactly at the output time.
    for (std::uint64_t f = end - frames; f < end; ++f)
        if (stereo[2 * (f % total)] >= 1.0f)
            self->log_.add({wake, due + static_cast<double>(f - (end - frames)) / self->program_.rate(),
                            static_cast<std::uint32_t>(frames)});
    return 0;
}

void CaptureWatch::write(const audioserver::CaptureRecord& record, const AudioBufferList& mix) noexcept {
    if (inner_) inner_->write(record, mix);
    if (mix.mNumberBuffers == 0 || mix.mBuffers[0].mNumberChannels == 0 || mix.mBuffers[0].mData == nullptr) return;
    const AudioBuffer& first = mix.mBuffers[0];
    const auto* samples = static_cast<const float*>(first.mData);
    const UInt32 channels = first.mNumberChannels;
    const UInt32 frames = std::min<UInt32>(record.frames, first.mDataByteSize / (4 * channels));
    const double wake = hostSeconds(record.wakeHostTime), due = hostSeconds(record.outputHostTime);
    for (UInt32 f = 0; f < frames; ++f) {
        const double v = std::fabs(samples[static_cast<std::size_t>(f) * channels]);
        if (v >= kImpulseThreshold) {
            // Peak and time are members, so an impulse split over two cycles still gives one
            // entry. Samples 0.4, 0.8, 0.2 log the time of 0.8, once 0.2 falls below the
            // threshold.
            if (v > peak_) {
                peak_ = v;
                peakTime_ = {wake, due + f / trueRate_, frames};
            }
        } else if (peak_ > 0) {
            log_.add(peakTime_);
            peak_ = 0;
        }
    }
}

void writeMarkers(std::FILE* to, const char* side, const std::string& device, const MarkerLog& log) {
    for (std::size_t i = 0; i < log.size(); ++i)
        std::fprintf(to, "{\"marker\":\"%s\",\"device\":\"%s\",\"wake\":%.9f,\"due\":%.9f,\"frames\":%u}\n", side,
                     device.c_str(), log.at(i).wake, log.at(i).due, log.at(i).frames);
}

}  // namespace quorrasim
