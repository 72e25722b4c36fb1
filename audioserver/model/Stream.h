#pragma once
// One stream of a device: one buffer of its stream configuration. It answers its own direction,
// channels and latency, and hands buffer size and safety offset to its device.

#include "audioserver/model/AudioObject.h"

namespace audioserver {

class StreamOwner {
public:
    virtual ~StreamOwner() = default;
    // '!str' or similar when the stream cannot answer now.
    virtual OSStatus streamAvailability() const = 0;
    virtual double streamSampleRate() const = 0;
    // 'fsiz', 'fsz#' and 'saft' are the device's.
    virtual OSStatus streamRead(AudioObjectPropertySelector selector, PropertyValue& out) const = 0;
    virtual OSStatus streamWrite(AudioObjectPropertySelector selector, UInt32 size, const void* data) = 0;
};

class Stream final : public AudioObject {
public:
    Stream(ObjectContext& context, StreamOwner& owner, bool output, UInt32 channels, UInt32 startingChannel,
           UInt32 latencyFrames);

    bool output() const { return output_; }
    UInt32 channels() const { return channels_; }

    static const std::vector<AudioObjectPropertySelector>& deviceSelectors();

protected:
    std::span<const Property> properties() const override;
    OSStatus availability(AudioObjectPropertySelector selector) const override;
    OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const override;
    OSStatus write(const Address& address, UInt32 size, const void* data) override;

private:
    StreamOwner& owner_;
    bool output_;
    UInt32 channels_;
    UInt32 startingChannel_;
    UInt32 latency_;
};

}  // namespace audioserver
