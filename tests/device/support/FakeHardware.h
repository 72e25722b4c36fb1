/*
 * Answers property queries out of three public tables that the test fills before the code under
 * test asks. A read looks the object up by ID, picks the value by selector and passes it to one of
 * three private writers, for a plain value, an ID list or a string, which set the caller's size
 * and status. Size queries are answered just for the two lists, whose length varies. Writes and IO
 * calls fail with an error code, while adding a listener succeeds but stores nothing, so no change
 * notice is ever sent.
 */
#pragma once
// A hardware interface backend with a few real output devices described by a table: enough for
// the factory's probe (device list, default output, names, UIDs, output streams, latency and
// safety offset).

#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/cf/CFString.h"

namespace testsupport {

class FakeHardware : public coreaudio::Backend {
public:
    struct Device {
        std::string name;
        std::string uid;
        std::vector<AudioObjectID> outputStreams;
        std::optional<UInt32> safetyOffset;  // none: the read fails
        UInt32 latency = 0;
    };

    std::map<AudioObjectID, Device> devices;
    // Separate from devices, whose map is sorted by ID, so a test can choose the order reported.
    // An ID listed here without an entry in devices still shows up in the list, but reading it
    // gives kAudioHardwareBadObjectError.
    std::vector<AudioObjectID> order;  // the system's device list
    // Zero is kAudioObjectUnknown; reading the default output then still succeeds and yields that
    // value.
    AudioObjectID defaultOutput = 0;

    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                 UInt32& outSize) override {
        if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyDevices) {
            // An AudioObjectID takes 4 bytes, so three listed devices report 12.
            outSize = static_cast<UInt32>(order.size() * sizeof(AudioObjectID));
            return kAudioHardwareNoError;
        }
        const Device* d = find(object);
        if (d && a.mSelector == kAudioDevicePropertyStreams && a.mScope == kAudioObjectPropertyScopeOutput) {
            outSize = static_cast<UInt32>(d->outputStreams.size() * sizeof(AudioObjectID));
            return kAudioHardwareNoError;
        }
        // Also the answer for an ID missing from devices, where getPropertyData reports a bad
        // object instead.
        return kAudioHardwareUnknownPropertyError;
    }

    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                             UInt32& ioSize, void* out) override {
        if (object == kAudioObjectSystemObject) {
            if (a.mSelector == kAudioHardwarePropertyDevices) return list(order, ioSize, out);
            if (a.mSelector == kAudioHardwarePropertyDefaultOutputDevice) return value(defaultOutput, ioSize, out);
            return kAudioHardwareUnknownPropertyError;
        }
        const Device* d = find(object);
        if (d == nullptr) return kAudioHardwareBadObjectError;
        switch (a.mSelector) {
            case kAudioObjectPropertyName:
                return string(d->name, ioSize, out);
            case kAudioDevicePropertyDeviceUID:
                return string(d->uid, ioSize, out);
            case kAudioDevicePropertyStreams:
                // Only the output scope has streams, as in the size query; the other selectors
                // here ignore the scope.
                if (a.mScope != kAudioObjectPropertyScopeOutput) return kAudioHardwareUnknownPropertyError;
                return list(d->outputStreams, ioSize, out);
            case kAudioDevicePropertySafetyOffset:
                if (!d->safetyOffset) return kAudioHardwareUnknownPropertyError;
                return value(*d->safetyOffset, ioSize, out);
            case kAudioDevicePropertyLatency:
                return value(d->latency, ioSize, out);
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus setPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, UInt32, const void*, UInt32,
                             const void*) override {
        return kAudioHardwareUnsupportedOperationError;
    }
    // False even for properties that getPropertyData would answer, so a caller that asks here
    // first will skip the read.
    bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) override { return false; }
    OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool&) override {
        return kAudioHardwareUnknownPropertyError;
    }
    OSStatus addPropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                 void*) override {
        return kAudioHardwareNoError;
    }
    OSStatus removePropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                    void*) override {
        return kAudioHardwareNoError;
    }
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID&) override {
        return kAudioHardwareUnsupportedOperationError;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }
    OSStatus startIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }
    OSStatus stopIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }

private:
    const Device* find(AudioObjectID id) const {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }
    template <class T>
    static OSStatus value(const T& v, UInt32& ioSize, void* out) {
        // Too small a buffer is refused before anything is copied, and ioSize keeps the caller's
        // value.
        if (ioSize < sizeof v) return kAudioHardwareBadPropertySizeError;
        std::memcpy(out, &v, sizeof v);
        ioSize = sizeof v;
        return kAudioHardwareNoError;
    }
    static OSStatus list(const std::vector<AudioObjectID>& ids, UInt32& ioSize, void* out) {
        // A short buffer gets as many whole IDs as fit, without an error: room for 10 bytes takes
        // two IDs and sets ioSize to 8.
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0) std::memcpy(out, ids.data(), n * sizeof(AudioObjectID));
        ioSize = static_cast<UInt32>(n * sizeof(AudioObjectID));
        return kAudioHardwareNoError;
    }
    static OSStatus string(const std::string& text, UInt32& ioSize, void* out) {
        // The created string carries one reference, which passes to the caller with the copied
        // pointer. If the pointer could not be delivered, nobody else holds it, so it is released
        // here.
        CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        const OSStatus status = value(s, ioSize, out);
        if (status != kAudioHardwareNoError) CFRelease(s);
        return status;
    }
};

}  // namespace testsupport
