#pragma once
// The property and IO calls of the hardware interface. Each validates its arguments, then
// forwards to the audio system this process is connected to (coreaudio::Backend). A non-zero
// status is a failure, and on failure no output argument has been written.

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/Status.h"

extern "C" {

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);

// *ioDataSize is the room at outData on entry and the bytes written on success. A list property
// (device, stream and plug-in lists, rate ranges, clock sources) returns the whole elements that
// fit; every other property needs room for its whole value.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize,
                                    void* outData);

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32 inDataSize,
                                    const void* inData);

Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress);

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable);

// Listeners are keyed by (object, address, proc, client data). Callbacks come on a notification
// thread, never inside the call that caused the change. Remove returns only after a running
// callback of that listener has finished (unless called from inside that callback).
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData);

// IO procs. Stop and Destroy return only when no call of that proc is running or will start
// (unless called from inside the proc itself, which then returns before anything else runs it).
OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);

}  // extern "C"
