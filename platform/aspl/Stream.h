#pragma once
// One stream of a device: its direction, starting channel, latency, and its physical and virtual
// formats with the formats it offers. Format changes are asynchronous: they take effect inside
// the device's next configuration change. GetPhysicalFormat is lock-free (the IO path reads it).

#include <functional>
#include <memory>
#include <vector>

#include "platform/aspl/Object.h"
#include "platform/aspl/Published.h"

namespace aspl {

class Device;

struct StreamParameters {
    aspl::Direction Direction = aspl::Direction::Output;
    UInt32 StartingChannel = 1;
    UInt32 Latency = 0;
    UInt32 TerminalType = 0;
    // Linear PCM, 32-bit float, packed, interleaved stereo at 44100 Hz.
    AudioStreamBasicDescription Format{44100.0, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                       8, 1, 8, 2, 32, 0};
};

class Stream : public Object, public std::enable_shared_from_this<Stream> {
public:
    Stream(std::shared_ptr<Context> context, const std::shared_ptr<Device>& device, StreamParameters params = {});

    // Null once the device is gone.
    std::shared_ptr<Device> GetDevice() const { return device_.lock(); }

    aspl::Direction GetDirection() const { return params_.Direction; }
    UInt32 GetStartingChannel() const { return params_.StartingChannel; }
    UInt32 GetLatency() const { return params_.Latency; }
    UInt32 GetChannelCount() const { return GetPhysicalFormat().mChannelsPerFrame; }

    AudioStreamBasicDescription GetPhysicalFormat() const { return physical_.get(); }
    AudioStreamBasicDescription GetVirtualFormat() const { return virtual_.get(); }
    std::vector<AudioStreamRangedDescription> GetAvailablePhysicalFormats() const { return availablePhysical_.get(); }
    std::vector<AudioStreamRangedDescription> GetAvailableVirtualFormats() const { return availableVirtual_.get(); }

    void SetPhysicalFormatAsync(AudioStreamBasicDescription format);
    void SetVirtualFormatAsync(AudioStreamBasicDescription format);
    void SetAvailablePhysicalFormatsAsync(std::vector<AudioStreamRangedDescription> formats);
    void SetAvailableVirtualFormatsAsync(std::vector<AudioStreamRangedDescription> formats);

protected:
    OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                          const void* qualifierData, PropertyReply& reply) const override;
    bool IsSettable(const AudioObjectPropertyAddress& address) const override;
    OSStatus WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data) override;

private:
    // Runs `change` on this stream inside the device's next configuration change (at once
    // without a device). A stream dropped before the change runs is skipped.
    void changeAsync(std::function<void(Stream&)> change);

    std::weak_ptr<Device> device_;
    const StreamParameters params_;
    Published<AudioStreamBasicDescription> physical_;
    Published<AudioStreamBasicDescription> virtual_;
    Published<std::vector<AudioStreamRangedDescription>> availablePhysical_;
    Published<std::vector<AudioStreamRangedDescription>> availableVirtual_;
};

// True when `format` is one of `available` (same layout, rate within the range).
bool formatOffered(const AudioStreamBasicDescription& format, const std::vector<AudioStreamRangedDescription>& available);

}  // namespace aspl
