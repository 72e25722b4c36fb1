#pragma once
// Status codes of the hardware interface. Zero is success; every other value is a failure after
// which the caller has received no value.

#include "platform/coreaudio/FourCC.h"

constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(coreaudio::fourCC("stop"));    // no audio system to talk to
constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(coreaudio::fourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(coreaudio::fourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(coreaudio::fourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(coreaudio::fourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(coreaudio::fourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(coreaudio::fourCC("!dev"));
constexpr OSStatus kAudioHardwareBadStreamError = static_cast<OSStatus>(coreaudio::fourCC("!str"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(coreaudio::fourCC("unop"));
constexpr OSStatus kAudioHardwareNotReadyError = static_cast<OSStatus>(coreaudio::fourCC("nrdy"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(coreaudio::fourCC("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = static_cast<OSStatus>(coreaudio::fourCC("!hog"));
