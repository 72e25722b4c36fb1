#pragma once
// Stateless questions to the audio hardware: which devices exist, what they are called, how they
// are configured, and which one is the own virtual device. Every call asks afresh (nothing is
// cached) and gives its empty value (0, 0.0, "", {}) when the hardware call fails; none logs,
// except the rate list, which logs what it found.
//
// The own device is recognised four ways on purpose; each caller uses the one named for it.

#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudio.h"

struct OutputDeviceInfo {
    AudioObjectID id = kAudioObjectUnknown;
    std::string name;  // never empty in a listed record
    std::string uid;   // empty when the device has none
};

// UTF-8 through a buffer of the string's maximum UTF-8 size plus one; "" on failure.
std::string CFStringToUTF8(CFStringRef string);

std::vector<AudioObjectID> GetAllDeviceIDs();
std::string GetDeviceName(AudioObjectID device);
std::string GetDeviceUID(AudioObjectID device);
// The same query as GetDeviceUID: the output switch and the primer use this one.
std::string GetDeviceUIDByID(AudioObjectID device);
// Channels of all output buffers together; 0 when the device has no output streams.
UInt32 GetOutputChannels(AudioObjectID device);
UInt32 GetDeviceLatencyFrames(AudioObjectID device);
UInt32 GetDeviceSafetyOffsetFrames(AudioObjectID device);
AudioObjectID GetCurrentDefaultOutputDeviceID();
// Output scope, else global scope.
double GetDeviceNominalSampleRate(AudioObjectID device);
// Ascending, without duplicates: the current rate, every single-rate range, and the common rates
// (44.1 to 192 kHz) inside each wider range.
std::vector<UInt32> GetAvailableNominalSampleRates(AudioObjectID device);

// Devices with output channels and a name, in the hardware's order. includeOwn lists the own
// device (by UID, or a name starting with "QuorraTone"); includeVirtualTransport keeps other
// devices whose transport type is virtual.
std::vector<OutputDeviceInfo> GetOutputDevices(bool includeOwn, bool includeVirtualTransport);

// Own device by UID, else the first whose name contains "QuorraToneRT"; no channel test.
AudioObjectID FindRTVirtualAudioDevice();
// The first device with output channels whose name starts with "QuorraToneRT"; no UID test.
AudioObjectID FindRTVirtualOutputID();
// As FindRTVirtualAudioDevice but requiring output channels, then the device the plug-in
// publishes as its own (refreshing the snapshot).
AudioObjectID ResolveRTVirtualDeviceID();
