#pragma once
// What the router asks the hardware interface about devices: lists, identity, liveness, output
// channels, the default output, and which devices may be played to. Control thread only.
//
// The own virtual device is recognised by its fixed UID or by "QuorraToneRT" in its name; a
// device with that text in its name is never a physical output.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

std::vector<AudioObjectID> getAudioDeviceIDs();
std::string getDeviceUID(AudioObjectID device);   // empty when 0, dead or unreadable
std::string getDeviceName(AudioObjectID device);  // empty when 0, dead or unreadable
bool isDeviceAlive(AudioObjectID device);
std::uint32_t getOutputChannels(AudioObjectID device);
bool nameMarksOwnDevice(const std::string& name);
bool isUsableOutputDevice(AudioObjectID device);
AudioObjectID findOutputDeviceByUID(const std::string& uid);
AudioObjectID findOutputDeviceByName(const std::string& name);
AudioObjectID getDefaultOutputDevice();  // 0 when unreadable
AudioObjectID pickOutputDevice();
bool isDefaultOutputOwnVirtualDevice();
AudioObjectID findVirtualDevice();

struct ClockSource {
    std::uint32_t id = 0;
    std::string name = "Internal Clock";
    std::uint32_t kind = 0x696E7420;  // 'int '
};
// False for device 0; a dead device or an unreadable source gives the internal clock.
bool getDeviceClockSource(AudioObjectID device, ClockSource* out);

}  // namespace driver::router
