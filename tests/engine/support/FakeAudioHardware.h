/*
 * Answers audio property queries from a plain list of devices that a test fills in. Size queries,
 * data queries and existence checks all go through one private read function, so they agree on
 * which properties exist and how large they are. That function serializes the value into a byte
 * vector; for a string it leaves room for a reference and hands the text back separately, and the
 * data query alone creates the string object. Buffer-size sets are checked and logged but do not
 * change what later queries return. Listeners and IO procedures are refused as unsupported.
 */
#pragma once
// A hardware interface backend holding a fixed list of devices, for the device queries. Each
// property a device lacks (an unset optional) fails the way a hardware call fails; buffer-size
// sets are recorded.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/CoreAudio.h"

namespace enginetest {

// An unset optional makes its query fail, whereas an empty vector is a successful answer with no
// entries. A test that wants a missing property must therefore leave an optional unset.
struct FakeDevice {
    AudioObjectID id = 0;
    std::optional<std::string> name;
    std::optional<std::string> uid;
    // For example {2, 6} describes two output buffers, the first with two channels and the second
    // with six.
    std::vector<UInt32> outputBuffers;  // channels of each output buffer; empty: no output streams
    std::optional<UInt32> transport;
    std::optional<Float64> outputRate;  // 'nsrt' in the output scope
    std::optional<Float64> globalRate;  // 'nsrt' in the global scope
    std::vector<AudioValueRange> outputRanges;
    // Answers the available-rates query in any scope other than output, not just in the global
    // one.
    std::vector<AudioValueRange> globalRanges;
    std::optional<UInt32> latency;
    std::optional<UInt32> safety;
    bool bufferSizeSettable = true;
};

class FakeAudioHardware : public coreaudio::Backend {
public:
    // One accepted set, with the scope exactly as the caller passed it, so a test can check which
    // scope was addressed.
    struct BufferSizeSet {
        AudioObjectID device;
        AudioObjectPropertyScope scope;
        UInt32 frames;
    };

    std::vector<FakeDevice> devices;
    // Left unset, the default-output query fails instead of returning device 0.
    std::optional<AudioObjectID> defaultOutput;
    // Makes the device list query fail as a whole, which is different from an empty devices
    // vector: that one succeeds with zero bytes.
    bool deviceListFails = false;
    // In call order; refused sets leave no entry.
    std::vector<BufferSizeSet> bufferSizeSets;

    // Runs the full read and reports just its length. No text pointer is passed, so asking for the
    // size of a string property creates nothing that someone would have to release. On failure
    // outSize keeps its old value.
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                 UInt32& outSize) override {
        std::vector<unsigned char> value;
        const OSStatus status = read(object, a, value);
        if (status == kAudioHardwareNoError) outSize = static_cast<UInt32>(value.size());
        return status;
    }

    // On entry ioSize is the capacity of the caller's buffer, on success the number of bytes
    // written. On failure neither it nor the buffer is touched.
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                             UInt32& ioSize, void* out) override {
        std::vector<unsigned char> value;
        std::optional<std::string> text;
        const OSStatus status = read(object, a, value, &text);
        if (status != kAudioHardwareNoError) return status;
        // A short buffer is refused, not filled in part. The check comes before the string is
        // created, so this early return cannot leak a reference.
        if (ioSize < value.size()) return kAudioHardwareBadPropertySizeError;
        if (text) {
            // A new reference the caller releases, as the hardware hands out.
            CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text->c_str(), kCFStringEncodingUTF8);
            if (string == nullptr) return kAudioHardwareUnspecifiedError;
            // Replaces the zero bytes that putString reserved with the reference itself; the size
            // stays the same, so the capacity check above still holds.
            std::memcpy(value.data(), &string, sizeof string);
        }
        std::memcpy(out, value.data(), value.size());
        ioSize = static_cast<UInt32>(value.size());
        return kAudioHardwareNoError;
    }

    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                             UInt32 size, const void* data) override {
        // The checks run from general to specific, and the first that fails decides the status:
        // unknown device, then wrong property or value size, then a device that refuses the
        // change.
        FakeDevice* d = find(object);
        if (d == nullptr) return kAudioHardwareBadObjectError;
        if (a.mSelector != kAudioDevicePropertyBufferFrameSize || size != sizeof(UInt32)) return kAudioHardwareUnknownPropertyError;
        if (!d->bufferSizeSettable) return kAudioHardwareIllegalOperationError;
        UInt32 frames = 0;
        // The size was checked above, so exactly four bytes are read. Copying them avoids any
        // assumption about the alignment of data.
        std::memcpy(&frames, data, sizeof frames);
        bufferSizeSets.push_back({object, a.mScope, frames});
        return kAudioHardwareNoError;
    }

    // A property exists if reading it would succeed. An unset optional therefore counts as absent,
    // while an empty list of rate ranges counts as present.
    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& a) override {
        std::vector<unsigned char> value;
        return read(object, a, value) == kAudioHardwareNoError;
    }
    OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool& settable) override {
        settable = false;
        return kAudioHardwareNoError;
    }
    OSStatus addPropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                 void*) override {
        return kAudioHardwareUnsupportedOperationError;
    }
    OSStatus removePropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                    void*) override {
        return kAudioHardwareUnsupportedOperationError;
    }
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID&) override {
        return kAudioHardwareUnsupportedOperationError;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnsupportedOperationError; }
    OSStatus startIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnsupportedOperationError; }
    OSStatus stopIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnsupportedOperationError; }

private:
    // Returns the first device with this id, or null. The pointer goes into the devices vector and
    // is valid until that vector changes.
    FakeDevice* find(AudioObjectID id) {
        for (auto& d : devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    // Copies the items as raw bytes, so T must be trivially copyable. Three device ids of four
    // bytes each give a 12-byte value.
    template <class T>
    static OSStatus put(std::vector<unsigned char>& out, const T* items, std::size_t count) {
        out.resize(sizeof(T) * count);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (count) std::memcpy(out.data(), items, out.size());
        return kAudioHardwareNoError;
    }
    // Turns a missing value into the unknown-property status and a present one into an array of
    // one item.
    template <class T>
    static OSStatus put(std::vector<unsigned char>& out, const std::optional<T>& v) {
        return v ? put(out, &*v, 1) : kAudioHardwareUnknownPropertyError;
    }
    // A string property's value is a CFStringRef, made only when the data is actually read.
    static OSStatus putString(std::vector<unsigned char>& out, const std::optional<std::string>& s,
                              std::optional<std::string>* text) {
        if (!s) return kAudioHardwareUnknownPropertyError;
        // Reserves the size of the reference, not of the text, because that is what the caller's
        // buffer receives.
        out.assign(sizeof(CFStringRef), 0);
        if (text != nullptr) *text = *s;
        return kAudioHardwareNoError;
    }

    // Maps object, selector and scope to bytes. The object is settled first, since the system
    // object is not in the devices vector and has its own selectors. The optional text pointer is
    // how a string's content gets out beside its placeholder bytes.
    OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& a, std::vector<unsigned char>& out,
                  std::optional<std::string>* text = nullptr) {
        if (object == kAudioObjectSystemObject) {
            if (a.mSelector == kAudioHardwarePropertyDevices) {
                if (deviceListFails) return kAudioHardwareUnspecifiedError;
                std::vector<AudioObjectID> ids;
                for (const auto& d : devices) ids.push_back(d.id);
                return put(out, ids.data(), ids.size());
            }
            if (a.mSelector == kAudioHardwarePropertyDefaultOutputDevice) return put(out, defaultOutput);
            return kAudioHardwareUnknownPropertyError;
        }
        FakeDevice* d = find(object);
        if (d == nullptr) return kAudioHardwareBadObjectError;
        const bool output = a.mScope == kAudioObjectPropertyScopeOutput;
        const bool global = a.mScope == kAudioObjectPropertyScopeGlobal;
        switch (a.mSelector) {
            case kAudioObjectPropertyName: return putString(out, d->name, text);
            case kAudioDevicePropertyDeviceUID: return putString(out, d->uid, text);
            case kAudioDevicePropertyTransportType: return put(out, d->transport);
            // Latency and safety offset exist in the output scope alone, so a query with the wrong
            // scope fails visibly instead of getting a plausible number.
            case kAudioDevicePropertyLatency: return output ? put(out, d->latency) : kAudioHardwareUnknownPropertyError;
            case kAudioDevicePropertySafetyOffset: return output ? put(out, d->safety) : kAudioHardwareUnknownPropertyError;
            case kAudioDevicePropertyNominalSampleRate:
                // The two scopes have separate values with no fallback between them. A device with
                // just globalRate set fails the output query, which lets a test exercise the
                // caller's own fallback.
                return output ? put(out, d->outputRate) : global ? put(out, d->globalRate) : kAudioHardwareUnknownPropertyError;
            case kAudioDevicePropertyAvailableNominalSampleRates: {
                const auto& ranges = output ? d->outputRanges : d->globalRanges;
                return put(out, ranges.data(), ranges.size());
            }
            case kAudioDevicePropertyStreamConfiguration: {
                if (!output) return kAudioHardwareUnknownPropertyError;
                const auto n = static_cast<UInt32>(d->outputBuffers.size());
                // The vector is zeroed, so the data pointers and byte sizes in the list stay zero
                // and just the channel counts are filled in.
                out.assign(AudioBufferListSize(n), 0);
                auto* list = reinterpret_cast<AudioBufferList*>(out.data());
                list->mNumberBuffers = n;
                for (UInt32 i = 0; i < n; ++i) list->mBuffers[i].mNumberChannels = d->outputBuffers[i];
                // Without buffers the value is the header up to mBuffers, holding a count of 0;
                // the query still succeeds.
                if (n == 0) out.resize(offsetof(AudioBufferList, mBuffers));
                return kAudioHardwareNoError;
            }
            default: return kAudioHardwareUnknownPropertyError;
        }
    }
};

}  // namespace enginetest
