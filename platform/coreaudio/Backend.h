#pragma once
// The audio system behind the client calls. The in-process device model implements it; a
// connection to a server in another process can implement it too. Arguments arrive already
// checked for null pointers; everything about objects, properties and sizes is the backend's to
// judge. A backend writes an output only when it returns kAudioHardwareNoError.

#include "platform/coreaudio/CoreAudioTypes.h"

namespace coreaudio {

class Backend {
public:
    virtual ~Backend() = default;

    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         UInt32 qualifierSize, const void* qualifier, UInt32& outSize) = 0;
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32& ioSize, void* out) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32 size, const void* data) = 0;
    virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        bool& outSettable) = 0;

    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         AudioObjectPropertyListenerProc proc, void* clientData) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc proc, void* clientData) = 0;

    virtual OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                    AudioDeviceIOProcID& outID) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) = 0;
    virtual OSStatus startIO(AudioObjectID device, AudioDeviceIOProcID id) = 0;
    virtual OSStatus stopIO(AudioObjectID device, AudioDeviceIOProcID id) = 0;
};

// Connects the client calls to `backend` (nullptr disconnects; calls then fail with
// kAudioHardwareNotRunningError). Until the first connection the calls go to the server's
// socket instead (remote/RemoteBackend.h). Connect before starting threads that make calls and disconnect
// after they have stopped: the backend must outlive every call in progress.
void setBackend(Backend* backend);
Backend* backend();

// Connects a backend for the lifetime of a scope.
class ScopedBackend {
public:
    explicit ScopedBackend(Backend& b) : previous_(backend()) { setBackend(&b); }
    ~ScopedBackend() { setBackend(previous_); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    Backend* previous_;
};

}  // namespace coreaudio
