/*
 * Every property is answered from constants or from three atomics holding rate, volume and mute. A
 * write through the hardware interface checks the value, stores it and then calls changed(), so a
 * listener that reads back in response finds the new value. setVolumeQuietly() stores into the
 * same volume without that call, which leaves a later read as the only way to see the change. The
 * properties() table and the switches in read() and write() describe the same set of selectors and
 * have to be kept in step.
 */
#pragma once
// The own virtual device as the router sees it through the hardware interface: the fixed UID and
// name, a nominal rate, and a settable volume and mute that notify their listeners. It has no IO
// of its own. A test can also change the volume behind the listeners' back (`setVolumeQuietly`),
// to tell a poll from an ignored notice.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audioserver/AudioSystem.h"
#include "audioserver/model/Device.h"
#include "protocol/Names.h"

namespace testsupport {

class VirtualVolumeDevice final : public audioserver::Device {
public:
    // The model's objects are made with the system's own context; a plug-in's device will be too.
    explicit VirtualVolumeDevice(audioserver::AudioSystem& system)
        : Device((audioserver::ObjectContext&)system, {2}, 4096) {}

    bool alive() const override { return true; }
    std::string uid() const override { return std::string(rt::kVirtualDeviceUID); }
    // No cycle time is ever offered, so there is nothing for runCycle() to do and its body stays
    // empty.
    std::optional<UInt64> nextCycleHostTime() override { return std::nullopt; }
    void runCycle() override {}

    // Leaves out changed() on purpose: with 1.0 stored, setVolumeQuietly(0.3f) makes the next read
    // return 0.3 while no listener hears of it.
    void setVolumeQuietly(float v) { volume_.store(v); }
    float volume() const { return volume_.load(); }

protected:
    // Each row gives a selector, its scopes and whether it can be set. The three rows marked true
    // are exactly the cases write() handles, and each of the ten rows has a case in read(); a new
    // property needs both the row and its case.
    std::span<const Property> properties() const override {
        static constexpr Property kProperties[] = {
            {kAudioObjectPropertyName, audioserver::kAllScopes, false},
            {kAudioDevicePropertyDeviceUID, audioserver::kAllScopes, false},
            {kAudioDevicePropertyDeviceIsAlive, audioserver::kAllScopes, false},
            {kAudioDevicePropertyStreamConfiguration, audioserver::kOutput, false},
            {kAudioDevicePropertyStreams, audioserver::kAllScopes, false},
            {kAudioDevicePropertyNominalSampleRate, audioserver::kAllScopes, true},
            {kAudioDevicePropertyAvailableNominalSampleRates, audioserver::kAllScopes, false},
            {kAudioDevicePropertyBufferFrameSize, audioserver::kAllScopes, false},
            {kAudioDevicePropertyVolumeScalar, audioserver::kGlobalOutput, true},
            {kAudioDevicePropertyMute, audioserver::kGlobalOutput, true},
        };
        return kProperties;
    }

    // Only the selector picks the answer; the scope and element in the address are not looked at,
    // so volume reads the same value whichever scope is asked for.
    OSStatus read(const audioserver::Address& address, UInt32, audioserver::PropertyValue& out) const override {
        using audioserver::PropertyValue;
        switch (address.mSelector) {
            case kAudioObjectPropertyName:
                out = PropertyValue::string(std::string(rt::kVirtualDeviceName));
                return kAudioHardwareNoError;
            case kAudioDevicePropertyDeviceUID:
                out = PropertyValue::string(uid());
                return kAudioHardwareNoError;
            case kAudioDevicePropertyDeviceIsAlive:
                out = PropertyValue::scalar<UInt32>(1);
                return kAudioHardwareNoError;
            case kAudioDevicePropertyStreamConfiguration: {
                // The list is built as raw bytes: the count goes at the start and the one buffer
                // at the offset of mBuffers, which alignment places beyond the end of the count.
                // Starting from zeroed bytes keeps the padding between them defined.
                std::vector<unsigned char> bytes(AudioBufferListSize(1), 0);
                const UInt32 n = 1;
                std::memcpy(bytes.data(), &n, sizeof n);
                // One interleaved buffer of 2 channels, with no data attached, since a
                // configuration only describes the layout.
                const AudioBuffer b{2, 0, nullptr};
                std::memcpy(bytes.data() + offsetof(AudioBufferList, mBuffers), &b, sizeof b);
                out = PropertyValue::record(std::move(bytes));
                return kAudioHardwareNoError;
            }
            case kAudioDevicePropertyStreams:
                out = PropertyValue::list(std::vector<AudioObjectID>{});
                return kAudioHardwareNoError;
            case kAudioDevicePropertyNominalSampleRate:
                out = PropertyValue::scalar<Float64>(rate_.load());
                return kAudioHardwareNoError;
            case kAudioDevicePropertyAvailableNominalSampleRates:
                // Equal minimum and maximum make each range a single discrete rate. The three
                // rates must match those write() accepts.
                out = PropertyValue::list(std::vector<AudioValueRange>{{44100, 44100}, {48000, 48000}, {96000, 96000}});
                return kAudioHardwareNoError;
            case kAudioDevicePropertyBufferFrameSize:
                out = PropertyValue::scalar<UInt32>(512);
                return kAudioHardwareNoError;
            case kAudioDevicePropertyVolumeScalar:
                out = PropertyValue::scalar<Float32>(volume_.load());
                return kAudioHardwareNoError;
            case kAudioDevicePropertyMute:
                out = PropertyValue::scalar<UInt32>(mute_.load() ? 1 : 0);
                return kAudioHardwareNoError;
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus write(const audioserver::Address& address, UInt32 size, const void* data) override {
        switch (address.mSelector) {
            case kAudioDevicePropertyNominalSampleRate: {
                Float64 rate = 0;
                // The size is checked before the copy, so a value of the wrong size is neither
                // read nor stored and sends no notice.
                if (size != sizeof rate) return kAudioHardwareBadPropertySizeError;
                std::memcpy(&rate, data, sizeof rate);
                // A rate outside the published list is refused and the old one stays: 88200
                // returns the format error and rate_ is unchanged.
                if (rate != 44100 && rate != 48000 && rate != 96000) return kAudioDeviceUnsupportedFormatError;
                rate_.store(rate);
                changed(kAudioDevicePropertyNominalSampleRate);
                return kAudioHardwareNoError;
            }
            case kAudioDevicePropertyVolumeScalar: {
                Float32 v = 0;
                if (size != sizeof v) return kAudioHardwareBadPropertySizeError;
                std::memcpy(&v, data, sizeof v);
                // Stored as given, with no limit to 0..1, so a written 1.7 reads back as 1.7.
                volume_.store(v);
                changed(kAudioDevicePropertyVolumeScalar);
                return kAudioHardwareNoError;
            }
            case kAudioDevicePropertyMute: {
                UInt32 m = 0;
                if (size != sizeof m) return kAudioHardwareBadPropertySizeError;
                std::memcpy(&m, data, sizeof m);
                // Any nonzero value mutes, and read() then reports it as 1.
                mute_.store(m != 0);
                changed(kAudioDevicePropertyMute);
                return kAudioHardwareNoError;
            }
            default:
                // Readable but fixed properties such as the name end up here, as do unknown
                // selectors.
                return kAudioHardwareIllegalOperationError;
        }
    }

private:
    // Atomics let a test thread change a value while another reads it without a lock. The device
    // starts at 48 kHz, full volume and unmuted.
    std::atomic<double> rate_{48000};
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> mute_{false};
};

}  // namespace testsupport
