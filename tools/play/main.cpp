// quorra-play: plays a WAV file or a generated test signal into a device of the audio server,
// the default output unless --device names one.
//
//   quorra-play [--device DEVICE] [--seconds N] FILE.wav
//   quorra-play [--device DEVICE] [--seconds N] [--tone HZ | --sweep] [--markers]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audioserver/clients/SignalSource.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "platform/coreaudio/remote/Socket.h"
#include "tools/common/NumberArg.h"

namespace {

using coreaudio::propertyAddress;
using coreaudio::readStringProperty;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-play [--device DEVICE] [--seconds N] FILE.wav\n"
                 "       quorra-play [--device DEVICE] [--seconds N] [--tone HZ | --sweep] [--markers]\n"
                 "  DEVICE is an ID, UID or name; the default output by default. A generated signal plays for\n"
                 "  --seconds (default 5); a file plays once, or for --seconds when given. --markers alone plays\n"
                 "  full-scale impulses every 0.25 s; with a tone or sweep it writes them over it.\n"
                 "exit status: 0 played, 1 failed or the device went away, 2 bad arguments, 3 no server (or it went\n"
                 "  away), 4 unknown device, 5 unreadable file\n");
}

// The device's alive state changes only when it goes: unplugged, or with the whole server.
struct Gone {
    // Guards heard, which the listener writes and main's wait reads. The flag stays set, so a
    // change that arrives before the wait begins isn't lost.
    std::mutex mutex;
    std::condition_variable cv;
    bool heard = false;
};

// Gets the Gone given at registration as data, so that object must outlive the registration. Any
// call counts as a departure; the property's value isn't read here.
OSStatus onAliveChanged(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* data) {
    auto* g = static_cast<Gone*>(data);
    std::lock_guard lock(g->mutex);
    g->heard = true;
    g->cv.notify_all();
    return 0;
}

// Both bounds are allowed, and NaN fails the comparisons. The callers exit on false, so they never
// use what out holds then.
bool number(const char* text, double& out, double lo, double hi) {
    return tools::parseDecimal(text, out) && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device, file;
    double seconds = 0;
    audioserver::TestSignal signal;
    bool tone = false, markers = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches no branch above the final one and
        // is reported as incomplete.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--device" && hasValue) {
            device = argv[++i];
        } else if (a == "--seconds" && hasValue) {
            if (!number(argv[++i], seconds, 0.01, 3600)) {
                std::fprintf(stderr, "quorra-play: --seconds wants a number from 0.01 to 3600\n");
                return 2;
            }
        } else if (a == "--tone" && hasValue && !tone) {
            // One signal only: a second --tone, or a --sweep after it, falls through to the error
            // branch.
            tone = true;
            signal.kind = audioserver::TestSignal::Kind::Sine;
            if (!number(argv[++i], signal.frequencyHz, 1, 20000)) {
                std::fprintf(stderr, "quorra-play: --tone wants a frequency from 1 to 20000 Hz\n");
                return 2;
            }
        } else if (a == "--sweep" && !tone) {
            tone = true;
            signal = {audioserver::TestSignal::Kind::Sweep, 40, 16000, 5, 0.5, 0.25};
        } else if (a == "--markers") {
            markers = true;
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            // Takes a single file. A second one, or a name that begins with '-', is refused as an
            // unknown argument.
            file = a;
        } else {
            std::fprintf(stderr, "quorra-play: unknown or incomplete argument '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    const bool generated = tone || markers;
    // True when both or neither are given: with no arguments false equals false, with a tone and a
    // file true equals true. Just one of them gives unequal sides and passes.
    if (generated == !file.empty()) {
        std::fprintf(stderr, "quorra-play: give either a WAV file or a signal (--tone or --sweep, --markers)\n");
        usage(stderr);
        return 2;
    }
    if (markers && !tone) signal = {audioserver::TestSignal::Kind::Markers, 0, 0, 5, 1, 0.25};
    // Set after parsing because --sweep and the line above replace the whole signal. So --markers
    // works the same before or after --sweep.
    signal.withMarkers = markers;

    // The device first, so that a missing server is reported before anything else.
    const auto devicesAddress = propertyAddress(kAudioHardwarePropertyDevices);
    // Room for 256 devices. The size goes in as the bytes available and comes back as the bytes
    // filled.
    std::vector<AudioObjectID> ids(256);
    UInt32 size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (const OSStatus s = AudioObjectGetPropertyData(kAudioObjectSystemObject, &devicesAddress, 0, nullptr, &size, ids.data());
        s != 0) {
        std::fprintf(stderr, "quorra-play: no audio server answers on %s (status %d); start quorra-audiod first\n",
                     coreaudio::wire::defaultSocketPath().c_str(), static_cast<int>(s));
        return 3;
    }
    // The returned size is in bytes: 12 bytes of four-byte IDs leave three entries.
    ids.resize(size / sizeof(AudioObjectID));
    AudioObjectID target = 0;
    if (device.empty()) {
        const auto where = propertyAddress(kAudioHardwarePropertyDefaultOutputDevice);
        size = sizeof target;
        // The status isn't checked, since target stays 0 if nothing is written, and the test for 0
        // below reports that.
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &target);
    } else {
        unsigned long long asNumber = 0;
        const bool isNumber = tools::parseWhole(device, asNumber);
        // An ID counts only if it is in the server's list. The loop doesn't stop at a match, so of
        // several devices with the same name the last one listed is taken.
        for (AudioObjectID id : ids)
            if ((isNumber && asNumber == id) ||
                readStringProperty(id, kAudioDevicePropertyDeviceUID) == device || readStringProperty(id, kAudioObjectPropertyName) == device)
                target = id;
    }
    if (target == 0) {
        std::fprintf(stderr, "quorra-play: no device '%s' (see quorra-devices list)\n",
                     device.empty() ? "(default output)" : device.c_str());
        return 4;
    }
    // Stays at 48000 if the device's rate can't be read. Only a generated signal uses it; a file
    // brings its own rate.
    Float64 rate = 48000;
    const auto rateAddress = propertyAddress(kAudioDevicePropertyNominalSampleRate);
    size = sizeof rate;
    AudioObjectGetPropertyData(target, &rateAddress, 0, nullptr, &size, &rate);

    std::unique_ptr<audioserver::SignalSource> source;
    if (generated) {
        // Zero means that --seconds wasn't given, as the smallest value the option accepts is
        // 0.01.
        if (seconds <= 0) seconds = 5;
        if (signal.kind != audioserver::TestSignal::Kind::Sine) signal.seconds = seconds;
        source = audioserver::SignalSource::fromSignal(signal, rate);
    } else {
        std::string error;
        source = audioserver::SignalSource::fromWavFile(file, error);
        if (!source) {
            std::fprintf(stderr, "quorra-play: cannot read %s: %s\n", file.c_str(), error.c_str());
            return 5;
        }
        // For example, 96000 frames at 48000 Hz give 2 seconds.
        if (seconds <= 0) seconds = static_cast<double>(source->frames()) / source->rate();
    }
    if (const OSStatus s = source->start(target); s != 0) {
        std::fprintf(stderr, "quorra-play: device %u refused to play (status %d)\n", target, static_cast<int>(s));
        return 1;
    }
    Gone gone;
    const auto aliveAddress = propertyAddress(kAudioDevicePropertyDeviceIsAlive);
    AudioObjectAddPropertyListener(target, &aliveAddress, &onAliveChanged, &gone);
    std::printf("playing into %u %s for %.2f s\n", target, readStringProperty(target, kAudioObjectPropertyName).c_str(), seconds);
    // The wait below may last up to an hour for a given --seconds, and a piped stdout would hold
    // the line back until the end.
    std::fflush(stdout);
    bool wentAway = false;
    {
        std::unique_lock lock(gone.mutex);
        // The wait gives up the mutex, so the listener can get in. It returns the flag's value:
        // true as soon as the device goes, false once the time is up; a spurious wake-up just
        // waits on.
        wentAway = gone.cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return gone.heard; });
    }
    // Removed before any of the returns below, because the listener holds a pointer to the local
    // gone.
    AudioObjectRemovePropertyListener(target, &aliveAddress, &onAliveChanged, &gone);
    const auto played = static_cast<unsigned long long>(source->framesPlayed());
    if (wentAway) {
        UInt32 alive = 0;
        size = sizeof alive;
        // Asked only for its status, which tells the two cases apart: the not-running error means
        // the whole server is gone and gives exit 3, anything else means the device alone and
        // gives exit 1.
        const OSStatus s = AudioObjectGetPropertyData(target, &aliveAddress, 0, nullptr, &size, &alive);
        if (s == kAudioHardwareNotRunningError) {
            std::fprintf(stderr, "quorra-play: the audio server went away after %llu frames\n", played);
            return 3;
        }
        std::fprintf(stderr, "quorra-play: device %u went away after %llu frames\n", target, played);
        return 1;
    }
    source->stop();
    // Read again after the stop, so frames played since the first count are included.
    std::printf("played %llu frames\n", static_cast<unsigned long long>(source->framesPlayed()));
    return 0;
}
