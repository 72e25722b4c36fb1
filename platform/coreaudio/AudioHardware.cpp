/*
 * Implements the C entry points for audio objects and devices as thin forwards to a Backend. A
 * call first checks its pointers, then picks the backend once, and only then forwards. The backend
 * is the one connected in this process, or the remote fallback if there has never been one; after
 * a disconnect the calls report that the hardware is not running. The connection state is two
 * atomics, so entry points on different threads take no lock here.
 */
#include "platform/coreaudio/AudioHardware.h"

#include <atomic>

#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/remote/RemoteBackend.h"

namespace coreaudio {
namespace {
// Not owned: nothing here deletes the backend or counts the calls inside it, so it has to outlive
// calls that have already fetched the pointer.
std::atomic<Backend*> connected{nullptr};
// Set by the first connection: from then on this process has an audio system of its own.
std::atomic<bool> everConnected{false};
}  // namespace

void setBackend(Backend* b) {
    // The flag goes up before the pointer is published. A thread that reads the null left by a
    // later disconnect therefore also sees the flag and does not turn to the remote fallback.
    if (b != nullptr) everConnected.store(true, std::memory_order_release);
    connected.store(b, std::memory_order_release);
}
Backend* backend() { return connected.load(std::memory_order_acquire); }

}  // namespace coreaudio

namespace {

// A process with no audio system of its own (not the server) talks to the server's socket. One
// that had its own and disconnected it gets "not running": a loaded plug-in's threads outlive
// the host's audio system and call until the plug-in's exit-time release, and the socket
// connection made for them would be destroyed at exit before that release calls it.
coreaudio::Backend* backend() {
    // The pointer is loaded once and handed back, so the null test and the call that follows use
    // the same backend even if another thread disconnects in between.
    if (coreaudio::Backend* b = coreaudio::backend()) return b;
    if (coreaudio::everConnected.load(std::memory_order_acquire)) return nullptr;
    return &coreaudio::remoteFallback();
}

// A null qualifier is fine as long as its size is 0.
bool badQualifier(UInt32 size, const void* data) { return size != 0 && data == nullptr; }

}  // namespace

extern "C" {

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32* outDataSize) {
    if (!address || !outDataSize || badQualifier(qualifierSize, qualifier)) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    // The result goes into a local and is copied out on success alone, which keeps the caller's
    // variable untouched on failure. The other calls with a size, flag or proc ID to return do the
    // same.
    UInt32 size = 0;
    const OSStatus status = b->getPropertyDataSize(object, *address, qualifierSize, qualifier, size);
    if (status == kAudioHardwareNoError) *outDataSize = size;
    return status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize, void* outData) {
    if (!address || !ioDataSize || !outData || badQualifier(qualifierSize, qualifier))
        return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    // Carries the room at outData in and the bytes written out; on failure the caller still has
    // the room it passed.
    UInt32 size = *ioDataSize;
    const OSStatus status = b->getPropertyData(object, *address, qualifierSize, qualifier, size, outData);
    if (status == kAudioHardwareNoError) *ioDataSize = size;
    return status;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data) {
    // Null data is refused even when dataSize is 0.
    if (!address || !data || badQualifier(qualifierSize, qualifier)) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    return b->setPropertyData(object, *address, qualifierSize, qualifier, dataSize, data);
}

// There is no status to return, so a null address and an absent backend both read as "no such
// property".
Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    if (!address) return false;
    auto* b = backend();
    return b && b->hasProperty(object, *address);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                       Boolean* outIsSettable) {
    if (!address || !outIsSettable) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    bool settable = false;
    const OSStatus status = b->isPropertySettable(object, *address, settable);
    if (status == kAudioHardwareNoError) *outIsSettable = settable;
    return status;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc proc, void* clientData) {
    if (!address || !proc) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    // Removal has to repeat the same object, address, proc and client data, since no handle is
    // returned for the registration.
    return b->addPropertyListener(object, *address, proc, clientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc proc, void* clientData) {
    if (!address || !proc) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    return b->removePropertyListener(object, *address, proc, clientData);
}

// The ID written on success is what Start, Stop and Destroy expect; those three refuse a null ID
// before looking for a backend.
OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* outIOProcID) {
    if (!proc || !outIOProcID) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    AudioDeviceIOProcID id = nullptr;
    const OSStatus status = b->createIOProcID(device, proc, clientData, id);
    if (status == kAudioHardwareNoError) *outIOProcID = id;
    return status;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
    if (!id) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    return b->destroyIOProcID(device, id);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
    if (!id) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    return b->startIO(device, id);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
    if (!id) return kAudioHardwareIllegalOperationError;
    auto* b = backend();
    if (!b) return kAudioHardwareNotRunningError;
    return b->stopIO(device, id);
}

}  // extern "C"
