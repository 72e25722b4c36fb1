#pragma once
// The HAL output unit: one output component that plays what a render callback supplies on one
// device. It runs on an IO proc of that device (AudioDeviceCreateIOProcID and friends), so it
// works wherever the hardware interface does: in the audio server's process and, through the
// daemon's client streams, in any other.
//
// What this layer does and does not do:
// - The callback is asked for each device cycle's frames, in slices of at most
//   MaximumFramesPerSlice, in the stream format set on the input scope (32-bit float, packed,
//   interleaved or not). Client channel c goes to device channel c (counted across the
//   device's buffers); device channels beyond the format's are silent. There is no rate
//   conversion: the format's rate is recorded, and the callback runs at the device's rate.
// - A callback that fails or flags its output as silence plays silence for its slice.
// - Input IO is not supported: EnableIO on the input scope accepts only 0.
// - EnableIO, CurrentDevice, StreamFormat and MaximumFramesPerSlice can be set only while the
//   unit is uninitialised, the render callback whenever the unit is not running.
// - Stop returns only after the last render callback has returned (unless called from inside
//   that callback, which then returns before any other runs). Uninitialize stops a running unit.
// - The calls of one unit are made from one thread at a time, as on the platform.

#include <cstddef>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/FourCC.h"

using OSType = UInt32;

struct AudioComponentDescription {
    OSType componentType;          // 0 matches any
    OSType componentSubType;       // 0 matches any
    OSType componentManufacturer;  // 0 matches any
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
struct ComponentInstanceRecord;
using AudioComponentInstance = ComponentInstanceRecord*;
using AudioUnit = AudioComponentInstance;

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitRenderActionFlags = UInt32;

constexpr OSType kAudioUnitType_Output = coreaudio::fourCC("auou");
constexpr OSType kAudioUnitSubType_HALOutput = coreaudio::fourCC("ahal");
constexpr OSType kAudioUnitManufacturer_Apple = coreaudio::fourCC("appl");

constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// UInt32 0/1: output scope element 0 (output IO, on by default), input scope element 1 (input IO).
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = coreaudio::fourCC("enio");
// AudioDeviceID, global scope, element 0.
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = coreaudio::fourCC("cdev");
// AudioStreamBasicDescription, input scope, element 0: what the render callback supplies.
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = coreaudio::fourCC("ufmt");
// UInt32, global scope: the most frames one render callback is asked for (default 4096).
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = coreaudio::fourCC("mfps");
// AURenderCallbackStruct, input scope, element 0; a null proc plays silence.
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = coreaudio::fourCC("rcbk");

constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;

constexpr OSStatus kAudioUnitErr_InvalidParameter = static_cast<OSStatus>(coreaudio::fourCC("!arg"));
constexpr OSStatus kAudioUnitErr_InvalidProperty = static_cast<OSStatus>(coreaudio::fourCC("!prp"));
constexpr OSStatus kAudioUnitErr_InvalidScope = static_cast<OSStatus>(coreaudio::fourCC("!scp"));
constexpr OSStatus kAudioUnitErr_InvalidElement = static_cast<OSStatus>(coreaudio::fourCC("!elm"));
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = static_cast<OSStatus>(coreaudio::fourCC("!val"));
constexpr OSStatus kAudioUnitErr_FormatNotSupported = static_cast<OSStatus>(coreaudio::fourCC("!fmt"));
constexpr OSStatus kAudioUnitErr_Initialized = static_cast<OSStatus>(coreaudio::fourCC("init"));
constexpr OSStatus kAudioUnitErr_Uninitialized = static_cast<OSStatus>(coreaudio::fourCC("unin"));
constexpr OSStatus kAudioUnitErr_NoConnection = static_cast<OSStatus>(coreaudio::fourCC("!con"));
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = static_cast<OSStatus>(coreaudio::fourCC("!ctx"));

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

extern "C" {

// The component after `inComponent` (nullptr: the first) that matches; nullptr when none.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Uninitialises the unit first.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
// Creates the IO proc on the current device.
OSStatus AudioUnitInitialize(AudioUnit inUnit);
// Destroys the IO proc (stopping the unit first).
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit ci);
OSStatus AudioOutputUnitStop(AudioUnit ci);

}  // extern "C"

namespace coreaudio {

// Whether AudioComponentFindNext finds the HAL output component (on by default).
void setHALOutputComponentAvailable(bool available);

// The next `times` calls of one kind return `status` and have no effect.
enum class AudioUnitCall { InstanceNew, SetProperty, Initialize, Start, Stop, Uninitialize, Dispose };
void injectAudioUnitResult(AudioUnitCall call, OSStatus status, UInt32 times = 1);
// The same for AudioUnitSetProperty of one property in one scope.
void injectAudioUnitPropertyResult(AudioUnitPropertyID property, AudioUnitScope scope, OSStatus status,
                                   UInt32 times = 1);
// Disarms every injection and makes the component available again.
void resetAudioUnitFaults();

// Instances created and not yet disposed, in this process.
std::size_t audioUnitInstanceCount();

}  // namespace coreaudio
