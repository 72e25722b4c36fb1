/*
 * Names the classes, scopes, elements and selectors that make up property addresses, mostly as
 * four-character codes fixed at compile time. A reader combines a selector with a scope and an
 * element; addressMatches compares such an address with a listener's pattern, in which each of the
 * three parts may be a wildcard. The type noted beside a selector is what a read must make room
 * for, and +1 means that the caller owns a reference to release.
 */
#pragma once
// Object classes, scopes, elements and property selectors of the hardware interface.

#include "platform/coreaudio/FourCC.h"

using coreaudio::fourCC;

// Objects
constexpr AudioObjectID kAudioObjectUnknown = 0;
// This ID is fixed, so a caller can start here and read the device list without having found
// another object first.
constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Classes
constexpr AudioClassID kAudioObjectClassID = fourCC("aobj");
constexpr AudioClassID kAudioSystemObjectClassID = fourCC("asys");
constexpr AudioClassID kAudioDeviceClassID = fourCC("adev");
constexpr AudioClassID kAudioStreamClassID = fourCC("astr");
constexpr AudioClassID kAudioPlugInClassID = fourCC("aplg");

// Scopes and elements
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCC("****");
// The same values under a second name, so an address built with either name matches the other in
// addressMatches.
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;
// Same code as the wildcard scope, but in another field of the address, so each field needs its
// own wildcard.
constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCC("****");

namespace coreaudio {
// Whether a listener registered for `pattern` hears a change of `changed`.
constexpr bool addressMatches(const AudioObjectPropertyAddress& pattern, const AudioObjectPropertyAddress& changed) {
    // All three parts must agree, by equality or by a wildcard on the pattern's side. The pattern
    // ('****', 'outp', 0) hears a change of ('volm', 'outp', 0) but not of ('volm', 'inpt', 0) or
    // ('volm', 'outp', 1). A wildcard in `changed` gets no special treatment, so swapping the
    // arguments can change the answer.
    return (pattern.mSelector == kAudioObjectPropertySelectorWildcard || pattern.mSelector == changed.mSelector) &&
           (pattern.mScope == kAudioObjectPropertyScopeWildcard || pattern.mScope == changed.mScope) &&
           (pattern.mElement == kAudioObjectPropertyElementWildcard || pattern.mElement == changed.mElement);
}
}  // namespace coreaudio

// Every object
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = fourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = fourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");           // CFStringRef, +1
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourCC("lmak");   // CFStringRef, +1

// The system object
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCC("dev#");                // AudioObjectID[]
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");    // AudioObjectID
constexpr AudioObjectPropertySelector kAudioHardwarePropertyPlugInList = fourCC("plg#");             // AudioObjectID[]

// Devices
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");                // CFStringRef, +1
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");            // UInt32
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");            // UInt32
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = fourCC("goin");          // UInt32
// An AudioBufferList varies in length with its buffer count, so ask for the size first;
// readScalarProperty accepts only an answer of exactly sizeof(T).
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCC("slay");      // AudioBufferList
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCC("stm#");                  // AudioObjectID[]
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");        // Float64
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");  // AudioValueRange[]
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");          // UInt32
// A single range, where the available sample rates above are a list of them: readScalarProperty
// fits here, readListProperty there.
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = fourCC("fsz#");     // AudioValueRange
// Read it as a signed value: taken as UInt32, the -1 for nobody would look like process ID
// 4294967295.
constexpr AudioObjectPropertySelector kAudioDevicePropertyHogMode = fourCC("oink");                  // pid (SInt32), -1 = nobody
// Latency and safety offset count frames, so their time depends on the sample rate: 480 frames
// last 10 ms at 48000 Hz but 5 ms at 96000 Hz.
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = fourCC("ltnc");                  // UInt32 frames
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = fourCC("saft");             // UInt32 frames
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSource = fourCC("csrc");              // UInt32 id
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSources = fourCC("csc#");             // UInt32[]
// A translation needs the clock source ID as input, so the plain readers in PropertyReaders.h,
// which pass in only an address, don't cover it.
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSourceNameForIDCFString = fourCC("lcsn");  // translation UInt32 -> CFStringRef (+1)
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockSourceKindForID = fourCC("csck");     // translation UInt32 -> UInt32
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = fourCC("clkd");              // UInt32
constexpr AudioObjectPropertySelector kAudioDevicePropertyRateScalar = fourCC("rscl");               // Float64
// This reference goes back through os_release, not CFRelease, since a workgroup is not a CF
// object.
constexpr AudioObjectPropertySelector kAudioDevicePropertyIOThreadOSWorkgroup = fourCC("oswg");      // os_workgroup_t, +1
constexpr AudioObjectPropertySelector kAudioDevicePropertyIcon = fourCC("icon");                     // CFURLRef, +1
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCC("volm");             // Float32 0..1
constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = fourCC("mute");                     // UInt32

// Streams (they also answer 'ltnc', 'saft', 'fsiz' and 'fsz#')
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = fourCC("sdir");                // UInt32: 0 output, 1 input
// Subtract 1 for a zero-based index: a stream that starts at channel 3 begins at index 2.
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = fourCC("schn");          // UInt32, 1-based
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = fourCC("sfmt");            // AudioStreamBasicDescription
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = fourCC("pft ");           // AudioStreamBasicDescription
// Same value as the device selector, so the object asked decides whose latency comes back, and one
// switch cannot have a case for both names.
constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = kAudioDevicePropertyLatency;

// Transport types ('tran')
constexpr UInt32 kAudioDeviceTransportTypeUnknown = 0;
constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = fourCC("bltn");
constexpr UInt32 kAudioDeviceTransportTypeAggregate = fourCC("grup");
constexpr UInt32 kAudioDeviceTransportTypeVirtual = fourCC("virt");
constexpr UInt32 kAudioDeviceTransportTypeUSB = fourCC("usb ");
constexpr UInt32 kAudioDeviceTransportTypeBluetooth = fourCC("blue");
constexpr UInt32 kAudioDeviceTransportTypeHDMI = fourCC("hdmi");
constexpr UInt32 kAudioDeviceTransportTypeDisplayPort = fourCC("dprt");
constexpr UInt32 kAudioDeviceTransportTypePCI = fourCC("pci ");
constexpr UInt32 kAudioDeviceTransportTypeThunderbolt = fourCC("thun");

// Clock source kinds ('csck')
constexpr UInt32 kAudioClockSourceKindInternal = fourCC("int ");
constexpr UInt32 kAudioClockSourceKindExternal = fourCC("ext ");
