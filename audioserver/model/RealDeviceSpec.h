#pragma once
// Everything that describes one simulated sound card. Scenario files fill it; tests may build one
// directly. Defaults describe a plain stereo device at 48 kHz.

#include <string>
#include <vector>

#include "audioserver/model/CyclePlanner.h"
#include "platform/coreaudio/Selectors.h"

namespace audioserver {

struct ClockSourceSpec {
    UInt32 id = 1;
    std::string name = "Internal Clock";
    UInt32 kind = kAudioClockSourceKindInternal;
};

enum class RealDeviceKind {
    SoundCard,
    // Also writes what it plays into the shared sample ring (capture/SharedBufferSink.h).
    Loopback,
};

struct RealDeviceSpec {
    RealDeviceKind kind = RealDeviceKind::SoundCard;
    std::string key;  // the scenario's name for the device (events refer to it)
    std::string uid;
    std::string name;
    std::string manufacturer = "QuorraTone Test Hardware";
    UInt32 transport = kAudioDeviceTransportTypeBuiltIn;
    std::vector<UInt32> outputBuffers{2};  // channels of each output buffer ('slay')
    std::vector<UInt32> inputBuffers;
    double nominalRate = 48000;
    std::vector<AudioValueRange> rates{{44100, 44100}, {48000, 48000}};
    double rateChangeDelayMillis = 0;  // a rate set takes effect (and notifies) this much later
    UInt32 bufferFrames = 512;
    UInt32 bufferFrameMin = 16;
    UInt32 bufferFrameMax = 4096;
    UInt32 latencyFrames = 0;
    UInt32 safetyOffsetFrames = 0;
    UInt32 streamLatencyFrames = 0;
    std::vector<ClockSourceSpec> clockSources{ClockSourceSpec{}};
    UInt32 clockSourceId = 1;
    UInt32 clockDomain = 0;
    SInt32 hogPid = -1;
    // Output volume scalars ('volm', 0..1, all 1 at start) by element: {1, 2} is a card with
    // per-channel volume only. None: the device has no volume.
    std::vector<UInt32> volumeElements;
    bool mute = false;  // an output mute ('mute') on the main element
    bool plugged = true;  // false: appears only on a plug event
    TimingSpec timing;
};

// Whether `rate` lies in one of `ranges` (a set of any other rate fails).
bool rateListed(const std::vector<AudioValueRange>& ranges, double rate);

}  // namespace audioserver
