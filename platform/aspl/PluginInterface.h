#pragma once
// The boundary between the audio server and a plug-in it loads: the factory a bundle exports,
// the driver's function table the server calls, and the host's function table the plug-in calls
// back. Plain C-compatible tables; both sides are built by this project, so no binary layout of
// another platform is implied.

#include <cstddef>
#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/FourCC.h"

// The timing of one IO cycle, as the server passes it to every IO operation of that cycle.
struct AudioServerPlugInIOCycleInfo {
    UInt64 mIOCycleCounter;
    UInt32 mNominalIOBufferFrameSize;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    Float64 mMainHostTicksPerFrame;
    Float64 mDeviceHostTicksPerFrame;
    AudioTimeStamp mCurrentTime;
};

// The IO operations of a cycle, in the order the server runs them. A device says which ones it
// takes part in through WillDoIOOperation.
constexpr UInt32 kAudioServerPlugInIOOperationThread = coreaudio::fourCC("thrd");
constexpr UInt32 kAudioServerPlugInIOOperationCycle = coreaudio::fourCC("cycl");
constexpr UInt32 kAudioServerPlugInIOOperationReadInput = coreaudio::fourCC("read");
constexpr UInt32 kAudioServerPlugInIOOperationConvertInput = coreaudio::fourCC("cinp");
constexpr UInt32 kAudioServerPlugInIOOperationProcessInput = coreaudio::fourCC("pinp");
constexpr UInt32 kAudioServerPlugInIOOperationProcessOutput = coreaudio::fourCC("pout");
constexpr UInt32 kAudioServerPlugInIOOperationMixOutput = coreaudio::fourCC("mixo");
constexpr UInt32 kAudioServerPlugInIOOperationProcessMix = coreaudio::fourCC("pmix");
constexpr UInt32 kAudioServerPlugInIOOperationConvertMix = coreaudio::fourCC("cmix");
// The clients' mix of an output stream, in the stream's physical format.
constexpr UInt32 kAudioServerPlugInIOOperationWriteMix = coreaudio::fourCC("rite");

namespace aspl {

using Status = std::int32_t;  // 0 is success; otherwise a four-char status code

// The plug-in object's ID in every driver; the driver's other objects get IDs from 2 up.
inline constexpr AudioObjectID kPlugInObjectID = 1;

// Type the server asks the factory for: the audio server plug-in driver type.
inline constexpr const char* kAudioServerPlugInTypeUUID = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

struct HostInterface;

// What the server may call on a loaded driver. Every entry takes the reference the factory gave.
// Object IDs are the driver's own. The server holds a device's IO paused (no zero time stamp,
// no IO operation) while it runs PerformDeviceConfigurationChange on that device. Release says
// the server is done with the driver: IO ends and, once Release returns, the driver never calls
// the host interface again. The plug-in itself decides when the driver goes (at process exit at
// the latest), and from then on every entry fails with a non-zero status without touching it.
struct DriverInterface {
    void* self;
    Status (*Initialize)(void* self, const HostInterface* host);
    Status (*AddDeviceClient)(void* self, std::uint32_t device, std::uint32_t clientId);
    Status (*RemoveDeviceClient)(void* self, std::uint32_t device, std::uint32_t clientId);
    Status (*PerformDeviceConfigurationChange)(void* self, std::uint32_t device, std::uint64_t action, void* info);
    Status (*AbortDeviceConfigurationChange)(void* self, std::uint32_t device, std::uint64_t action, void* info);
    bool (*HasProperty)(void* self, std::uint32_t object, std::int32_t clientPid, const AudioObjectPropertyAddress* address);
    Status (*IsPropertySettable)(void* self, std::uint32_t object, std::int32_t clientPid,
                                 const AudioObjectPropertyAddress* address, bool* outSettable);
    Status (*GetPropertyDataSize)(void* self, std::uint32_t object, std::int32_t clientPid,
                                  const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                                  const void* qualifier, std::uint32_t* outSize);
    Status (*GetPropertyData)(void* self, std::uint32_t object, std::int32_t clientPid,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                              const void* qualifier, std::uint32_t inSize, std::uint32_t* outSize, void* outData);
    Status (*SetPropertyData)(void* self, std::uint32_t object, std::int32_t clientPid,
                              const AudioObjectPropertyAddress* address, std::uint32_t qualifierSize,
                              const void* qualifier, std::uint32_t inSize, const void* data);
    Status (*StartIO)(void* self, std::uint32_t device, std::uint32_t clientId);
    Status (*StopIO)(void* self, std::uint32_t device, std::uint32_t clientId);
    Status (*GetZeroTimeStamp)(void* self, std::uint32_t device, std::uint32_t clientId, double* outSampleTime,
                               std::uint64_t* outHostTime, std::uint64_t* outSeed);
    Status (*WillDoIOOperation)(void* self, std::uint32_t device, std::uint32_t clientId, std::uint32_t operation,
                                bool* outWillDo, bool* outWillDoInPlace);
    Status (*BeginIOOperation)(void* self, std::uint32_t device, std::uint32_t clientId, std::uint32_t operation,
                               std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle);
    Status (*DoIOOperation)(void* self, std::uint32_t device, std::uint32_t stream, std::uint32_t clientId,
                            std::uint32_t operation, std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle,
                            void* mainBuffer, void* secondaryBuffer);
    Status (*EndIOOperation)(void* self, std::uint32_t device, std::uint32_t clientId, std::uint32_t operation,
                             std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle);
    void (*Release)(void* self);
};

// What a plug-in may call on its host.
struct HostInterface {
    void* self;
    Status (*PropertiesChanged)(void* self, std::uint32_t object, std::uint32_t count,
                                const AudioObjectPropertyAddress* addresses);
    // Storage: integers and UTF-8 strings by key. Reads fail with a non-zero status when the key is
    // absent or holds the other kind; `CopyStringFromStorage` reports the full length in outLength
    // and copies at most capacity-1 bytes plus a NUL.
    Status (*CopyIntFromStorage)(void* self, const char* key, std::int64_t* outValue);
    Status (*CopyStringFromStorage)(void* self, const char* key, char* buffer, std::size_t capacity,
                                    std::size_t* outLength);
    Status (*WriteIntToStorage)(void* self, const char* key, std::int64_t value);
    Status (*WriteStringToStorage)(void* self, const char* key, const char* value);
    Status (*DeleteFromStorage)(void* self, const char* key);
    Status (*RequestDeviceConfigurationChange)(void* self, std::uint32_t device, std::uint64_t action, void* info);
};

// The symbol a bundle exports: returns the driver for `typeUUID`, or null for any other type.
using FactoryFunction = DriverInterface* (*)(const char* typeUUID);

}  // namespace aspl
