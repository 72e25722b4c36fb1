/*
 * Prepares a whole stereo buffer up front, from a computed signal or a WAV file, and plays it into
 * a device from an IO proc. Both factories end in the private constructor; generated signals loop,
 * files play once. start() registers the proc with this object as its client data and stop()
 * unregisters it, so the buffer stays unchanged while the device's IO thread reads it. Frames are
 * copied one to one with no rate conversion, so pitch and speed hold only on a device running at
 * rate().
 */
#include "audioserver/clients/SignalSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "platform/coreaudio/AudioHardware.h"

namespace audioserver {

SignalSource::SignalSource(std::vector<float> stereo, double rate, bool loop)
    : stereo_(std::move(stereo)), rate_(rate), loop_(loop) {}

// The registered proc holds a pointer to this object, so it must be gone before the members are.
SignalSource::~SignalSource() { stop(); }

std::unique_ptr<SignalSource> SignalSource::fromSignal(const TestSignal& s, double rate) {
    // A sine ignores `seconds` and gets one second, 48000 frames at 48 kHz. The lower bound of 1
    // keeps the buffer from being empty, even for a length of zero.
    const auto frames = static_cast<std::size_t>(std::max(1.0, (s.kind == TestSignal::Kind::Sine ? 1.0 : s.seconds) * rate));
    std::vector<float> stereo(frames * 2, 0.0f);
    const double twoPi = 2 * std::numbers::pi;
    switch (s.kind) {
        case TestSignal::Kind::Sine: {
            // One second of whole cycles loops without a seam when the frequency is whole Hz.
            for (std::size_t i = 0; i < frames; ++i)
                stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(s.amplitude * std::sin(twoPi * s.frequencyHz * i / rate + s.phaseRadians));
            break;
        }
        case TestSignal::Kind::Sweep: {
            // The frequency at time t is start * exp(k * t / T), which reaches the end frequency
            // at t = T. From 1000 to 20000 Hz, k is ln 20, about 3.0, and halfway through the tone
            // is at about 4472 Hz.
            const double k = std::log(s.endFrequencyHz / s.frequencyHz);
            const double T = static_cast<double>(frames) / rate;
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = i / rate;
                // The integral of that frequency over time. Multiplying the momentary frequency by
                // t instead would make the sweep rise too fast.
                const double phase = twoPi * s.frequencyHz * T / k * (std::exp(t / T * k) - 1);
                stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(s.amplitude * std::sin(phase));
            }
            break;
        }
        case TestSignal::Kind::Markers:
        case TestSignal::Kind::Silence:
            break;
    }
    // Impulses replace the tone's sample rather than add to it, so the peak stays at full scale.
    if (s.kind == TestSignal::Kind::Markers || (s.withMarkers && s.kind != TestSignal::Kind::Silence)) {
        // At 48 kHz the default 0.25 s gives 12000 frames, so impulses fall on frames 0, 12000,
        // 24000 and so on. An interval of at least one frame keeps the loop below advancing.
        const auto interval = static_cast<std::size_t>(std::max(1.0, s.markerIntervalSeconds * rate));
        for (std::size_t i = 0; i < frames; i += interval) stereo[2 * i] = stereo[2 * i + 1] = 1.0f;
    }
    return std::unique_ptr<SignalSource>(new SignalSource(std::move(stereo), rate, true));
}

namespace {

// A regular file read through its descriptor: a chunk can ask for no more than the file holds.
class FileReader {
public:
    explicit FileReader(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
    // Reads exactly n bytes or fails. Short reads are continued and interrupted ones retried; end
    // of file before n bytes counts as failure, which covers a file that shrank after its size was
    // taken.
    bool read(void* into, std::size_t n) {
        if (n > left_) return false;
        for (auto* p = static_cast<char*>(into); n > 0;) {
            const ssize_t got = ::read(fd_, p, n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            left_ -= static_cast<std::uint64_t>(got);
        }
        return true;
    }
    template <class T>
    bool value(T& v) {
        return read(&v, sizeof v);
    }
    bool skip(std::uint64_t n) {
        // lseek would accept a position past the end of the file, so the bound is checked first.
        if (n > left_ || ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return false;
        left_ -= n;
        return true;
    }
    std::uint64_t left() const { return left_; }

private:
    int fd_;
    std::uint64_t left_;
};

}  // namespace

std::unique_ptr<SignalSource> SignalSource::fromWavFile(const std::string& path, std::string& error) {
    // Without O_NONBLOCK a named pipe would block the open until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return nullptr;
    }
    FileReader in(fd, static_cast<std::uint64_t>(st.st_size));
    // Closes the descriptor on every return from here on; FileReader only borrows it.
    struct CloseAtEnd {
        int fd;
        ~CloseAtEnd() { ::close(fd); }
    } closeAtEnd{fd};
    char riff[4], wave[4];
    std::uint32_t riffSize = 0;
    if (!in.read(riff, 4) || !in.value(riffSize) || !in.read(wave, 4) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(wave, "WAVE", 4) != 0) {
        error = path + " is not a WAV file";
        return nullptr;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::vector<char> data;
    bool haveFormat = false;
    // Walks the chunks until the sample data, skipping unknown ones. The format must come before
    // the data, as the walk ends there; a file without a data chunk but with a valid format yields
    // a source of zero frames.
    for (;;) {
        char id[4];
        std::uint32_t size = 0;
        if (!in.read(id, 4) || !in.value(size)) break;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
            std::uint32_t byteRate = 0;
            std::uint16_t align = 0;
            haveFormat = in.value(format) && in.value(channels) && in.value(rate) && in.value(byteRate) &&
                         in.value(align) && in.value(bits);
            // Skips any format extension plus the pad byte that follows a chunk of odd size: size
            // 18 skips 2 bytes, size 17 skips 1 + 1.
            if (!haveFormat || !in.skip(size - 16 + (size & 1))) break;
        } else if (std::memcmp(id, "data", 4) == 0) {
            // A damaged size gets what the file holds, never more.
            data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, in.left())));
            if (!in.read(data.data(), data.size())) data.clear();
            break;
        } else if (!in.skip(static_cast<std::uint64_t>(size) + (size & 1))) {
            break;
        }
    }
    const bool pcm16 = format == 1 && bits == 16;
    const bool float32 = format == 3 && bits == 32;
    if (!haveFormat || channels == 0 || rate < 1000 || !(pcm16 || float32)) {
        error = path + ": only 16-bit PCM and 32-bit float WAV files are played";
        return nullptr;
    }
    const std::size_t bytesPerFrame = static_cast<std::size_t>(channels) * (bits / 8);
    // Division drops an incomplete last frame: 1003 bytes of 16-bit stereo give 250 frames.
    const std::size_t frames = data.size() / bytesPerFrame;
    std::vector<float> stereo(frames * 2);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < 2; ++c) {
            // A mono file has only channel 0, so it feeds both sides.
            const std::size_t source = std::min<std::size_t>(c, channels - 1u);
            const char* at = data.data() + f * bytesPerFrame + source * (bits / 8);
            float v = 0;
            if (pcm16) {
                std::int16_t s16 = 0;
                // Copied rather than dereferenced, because `data` is a plain byte buffer. Dividing
                // by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
                std::memcpy(&s16, at, 2);
                v = s16 / 32768.0f;
            } else {
                std::memcpy(&v, at, 4);
                // NaN and infinity become silence instead of reaching the device.
                if (!std::isfinite(v)) v = 0;
            }
            stereo[2 * f + c] = v;
        }
    return std::unique_ptr<SignalSource>(new SignalSource(std::move(stereo), rate, false));
}

// A non-null proc_ marks the source as started, so a second start is refused. played_ is not
// reset: a start after a stop goes on from the old position.
OSStatus SignalSource::start(AudioObjectID device) {
    if (proc_ != nullptr) return kAudioHardwareIllegalOperationError;
    if (const OSStatus s = AudioDeviceCreateIOProcID(device, &SignalSource::ioProc, this, &proc_); s != 0) {
        proc_ = nullptr;
        return s;
    }
    device_ = device;
    const OSStatus s = AudioDeviceStart(device, proc_);
    if (s != 0) {
        // Undoes the registration, so a failed start leaves the object ready for another try.
        AudioDeviceDestroyIOProcID(device, proc_);
        proc_ = nullptr;
    }
    return s;
}

// Does nothing when not started. The status returned is that of the unregistration; the one from
// AudioDeviceStop is dropped.
OSStatus SignalSource::stop() {
    if (proc_ == nullptr) return kAudioHardwareNoError;
    AudioDeviceStop(device_, proc_);
    const OSStatus s = AudioDeviceDestroyIOProcID(device_, proc_);
    proc_ = nullptr;
    return s;
}

OSStatus SignalSource::ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                              AudioBufferList* output, const AudioTimeStamp*, void* client) {
    auto* self = static_cast<SignalSource*>(client);
    if (output == nullptr || output->mNumberBuffers == 0) return 0;
    const std::size_t total = self->stereo_.size() / 2;
    // Relaxed order is enough: the counter publishes no other data.
    std::uint64_t position = self->played_.load(std::memory_order_relaxed);
    AudioBuffer& first = output->mBuffers[0];
    const UInt32 channels = first.mNumberChannels;
    if (channels == 0 || first.mData == nullptr) return 0;
    // The buffer holds interleaved 4-byte floats: 4096 bytes with 2 channels are 512 frames.
    const UInt32 frames = first.mDataByteSize / (4 * channels);
    auto* out = static_cast<float*>(first.mData);
    for (UInt32 f = 0; f < frames; ++f, ++position) {
        float l = 0, r = 0;
        // A looping source wraps by the remainder, so position 48000 of 48000 frames reads frame
        // 0. Past the end of a file the output is silence while the position keeps counting, so
        // framesPlayed() can exceed frames().
        if (total > 0 && (self->loop_ || position < total)) {
            const std::size_t i = static_cast<std::size_t>(position % total);
            l = self->stereo_[2 * i];
            r = self->stereo_[2 * i + 1];
        }
        out[static_cast<std::size_t>(f) * channels] = l;
        // A mono device gets the left side only; channels after the second are left as they were.
        if (channels > 1) out[static_cast<std::size_t>(f) * channels + 1] = r;
    }
    self->played_.store(position, std::memory_order_relaxed);
    return 0;
}

}  // namespace audioserver
