// quorra-devices: the audio server's devices as a client process sees them.
//
//   quorra-devices [list]               every device with its main properties
//   quorra-devices default              the default output device
//   quorra-devices set-default DEVICE   make DEVICE (ID, UID or name) the default output
//   quorra-devices watch [SECONDS]      print device-list and default-output notices as they come

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "platform/coreaudio/remote/Socket.h"
#include "tools/common/NumberArg.h"

namespace {

using coreaudio::propertyAddress;
using coreaudio::readScalarProperty;
using coreaudio::readStringProperty;

// Asks for the size first, then for the data. `status` carries the outcome, because an empty
// result can mean either no devices or a failed call.
std::vector<AudioObjectID> devices(OSStatus& status) {
    const auto where = propertyAddress(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    status = AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &where, 0, nullptr, &size);
    if (status != 0) return {};
    // One spare slot leaves room for a device that appears between the two calls, and keeps the
    // buffer non-empty when there are none. A size of 12 bytes gives 3 + 1 slots, so 16 bytes are
    // offered.
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID) + 1);
    size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, ids.data());
    // The second call sets `size` to the bytes it really wrote, so the spare slot is dropped here:
    // 12 bytes back leaves 3 IDs.
    ids.resize(status == 0 ? size / sizeof(AudioObjectID) : 0);
    return ids;
}

std::string fourCC(UInt32 v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((v >> shift) & 0xFF);
        s.push_back(c >= 32 && c < 127 ? c : '?');
    }
    return s;
}

// Returns the exit status instead of exiting, so that commands can hand it straight back through
// main.
int noServer(OSStatus status) {
    std::fprintf(stderr, "quorra-devices: no audio server answers on %s (status %d); start quorra-audiod first\n",
                 coreaudio::wire::defaultSocketPath().c_str(), static_cast<int>(status));
    return 3;
}

// Reports no error of its own: callers that must tell a missing server from a missing default call
// devices() first and check its status.
AudioObjectID defaultOutput() {
    AudioObjectID id = 0;
    readScalarProperty(kAudioObjectSystemObject, propertyAddress(kAudioHardwarePropertyDefaultOutputDevice), &id);
    return id;
}

int list() {
    OSStatus status = 0;
    const auto ids = devices(status);
    if (status != 0) return noServer(status);
    const AudioObjectID current = defaultOutput();
    for (AudioObjectID id : ids) {
        // The results of the reads below are not checked, so each value starts at a defined zero.
        Float64 rate = 0;
        UInt32 frames = 0, transport = 0, alive = 0, running = 0;
        readScalarProperty(id, propertyAddress(kAudioDevicePropertyNominalSampleRate), &rate);
        readScalarProperty(id, propertyAddress(kAudioDevicePropertyBufferFrameSize), &frames);
        readScalarProperty(id, propertyAddress(kAudioDevicePropertyTransportType), &transport);
        readScalarProperty(id, propertyAddress(kAudioDevicePropertyDeviceIsAlive), &alive);
        readScalarProperty(id, propertyAddress(kAudioDevicePropertyDeviceIsRunning), &running);
        std::printf("%c %4u  %-28s uid=%s transport=%s rate=%.0f buffer=%u%s%s\n", id == current ? '*' : ' ', id,
                    readStringProperty(id, kAudioObjectPropertyName).c_str(), readStringProperty(id, kAudioDevicePropertyDeviceUID).c_str(),
                    fourCC(transport).c_str(), rate, frames, alive ? "" : " (dead)", running ? " running" : "");
    }
    return 0;
}

// A device by ID, UID or name; 0 when none matches.
AudioObjectID find(const std::string& what, OSStatus& status) {
    const auto ids = devices(status);
    unsigned long long asNumber = 0;
    const bool isNumber = tools::parseWhole(what, asNumber);
    for (AudioObjectID id : ids) {
        // The first device in list order that matches in any of the three ways wins. "42" can thus
        // pick device 42 or a device named "42", whichever is listed first, while "0x2a" is no
        // whole number and can only match a UID or a name.
        if ((isNumber && asNumber == id) || readStringProperty(id, kAudioDevicePropertyDeviceUID) == what ||
            readStringProperty(id, kAudioObjectPropertyName) == what)
            return id;
    }
    return 0;
}

int setDefault(const std::string& what) {
    OSStatus status = 0;
    const AudioObjectID id = find(what, status);
    // Checked before the ID, because a failed listing also yields 0 and would otherwise be
    // reported as an unknown device.
    if (status != 0) return noServer(status);
    if (id == 0) {
        std::fprintf(stderr, "quorra-devices: no device '%s' (see quorra-devices list)\n", what.c_str());
        return 4;
    }
    const auto where = propertyAddress(kAudioHardwarePropertyDefaultOutputDevice);
    status = AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof id, &id);
    if (status != 0) {
        std::fprintf(stderr, "quorra-devices: the server refused device %u as default output (status %d)\n", id,
                     static_cast<int>(status));
        return 1;
    }
    std::printf("default output: %u %s\n", id, readStringProperty(id, kAudioObjectPropertyName).c_str());
    return 0;
}

// Shared between watch() and the listener, which is registered without client data and so reaches
// them as globals. The mutex guards `lost` and keeps the lines of concurrent notices from mixing.
std::mutex printMutex;
std::condition_variable serverGone;
bool lost = false;  // printMutex

// Called for each notice while watch() waits. It either prints the changed properties or, when the
// server is gone, wakes watch() to end the program.
OSStatus onNotice(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void*) {
    OSStatus status = 0;
    // Serves only as a probe: the list is thrown away and the status tells whether the server
    // still answers. Any error other than "not running" lets the notice be printed as usual.
    devices(status);
    std::lock_guard lock(printMutex);
    if (status == kAudioHardwareNotRunningError) {
        lost = true;
        serverGone.notify_all();
        return 0;
    }
    for (UInt32 i = 0; i < count; ++i) {
        // A notice says which property changed but not its new value, so the default output is
        // read now; after two quick changes both lines may show the later device.
        if (addresses[i].mSelector == kAudioHardwarePropertyDefaultOutputDevice)
            std::printf("notice: default output is now %u\n", defaultOutput());
        else std::printf("notice: object %u property '%s' changed\n", object, fourCC(addresses[i].mSelector).c_str());
    }
    // Without a flush, notices would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
    return 0;
}

// Zero or less means no time limit. Returns 0 when the time runs out and 3 when the server goes
// away.
int watch(double seconds) {
    const AudioObjectPropertyAddress watched[] = {propertyAddress(kAudioHardwarePropertyDevices),
                                                  propertyAddress(kAudioHardwarePropertyDefaultOutputDevice)};
    for (const auto& where : watched) {
        if (const OSStatus s = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &where, &onNotice, nullptr); s != 0)
            return noServer(s);
    }
    // Printed only after both listeners are registered, so a script can wait for this line before
    // it causes a change.
    std::printf("watching device notices%s\n", seconds > 0 ? "" : " (Ctrl-C ends)");
    std::fflush(stdout);
    // "No limit" is really 1e9 seconds, about 31 years, which lets both cases share one timed
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 1e9);
    bool wentAway = false;
    {
        std::unique_lock lock(printMutex);
        // The wait releases the mutex so that onNotice can take it. The predicate covers a loss
        // flagged before the wait began as well as spurious wake-ups, and its final value is the
        // result: false means the time ran out.
        wentAway = serverGone.wait_until(lock, until, [] { return lost; });
    }
    // Runs after the block above has released the mutex, since a notice still in progress needs it
    // to finish. Removal names the same address, function and client data as the registration.
    for (const auto& where : watched) AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &onNotice, nullptr);
    if (wentAway) {
        std::fprintf(stderr, "quorra-devices: the audio server went away\n");
        return 3;
    }
    return 0;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-devices [list]\n"
                 "       quorra-devices default\n"
                 "       quorra-devices set-default DEVICE   (ID, UID or name)\n"
                 "       quorra-devices watch [SECONDS]\n"
                 "exit status: 0 ok, 1 refused, 2 bad arguments, 3 no server (or it went away), 4 unknown device\n");
}

}  // namespace

// Each command also checks its argument count, so a surplus argument falls through to the usage
// error at the end with status 2. Help is tested first and ignores whatever follows it.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "list";
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    if (command == "list" && argc <= 2) return list();
    if (command == "default" && argc == 2) {
        OSStatus status = 0;
        // Called for its status alone, since defaultOutput() cannot say that no server answered.
        devices(status);
        if (status != 0) return noServer(status);
        const AudioObjectID id = defaultOutput();
        std::printf("%u %s\n", id, readStringProperty(id, kAudioObjectPropertyName).c_str());
        return 0;
    }
    if (command == "set-default" && argc == 3) return setDefault(argv[2]);
    if (command == "watch" && argc <= 3) {
        // Stays 0 when no time is given, which watch() takes as no limit. An explicit "0" is
        // refused below, so endless watching is reached only by leaving the argument out.
        double seconds = 0;
        if (argc == 3) {
            if (!tools::parseDecimal(argv[2], seconds) || !(seconds > 0)) {
                std::fprintf(stderr, "quorra-devices: watch wants a positive number of seconds\n");
                return 2;
            }
        }
        return watch(seconds);
    }
    std::fprintf(stderr, "quorra-devices: unknown command or arguments\n");
    usage(stderr);
    return 2;
}
