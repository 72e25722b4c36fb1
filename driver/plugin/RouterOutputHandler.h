#pragma once
// Joins the router's output handler to the kit and to the virtual device: the kit hands it each
// write-mix buffer, the device each cycle's timing and its volume and mute writes. A thin
// stand-in, to be dropped once DriverOnlyOutputHandler derives from aspl::IORequestHandler and
// the device's sink interfaces itself.

#include <memory>

#include "driver/device/OutputTimingSink.h"
#include "driver/device/ProxyControlSink.h"
#include "driver/device/VirtualDeviceIdentity.h"
#include "driver/router/DriverOnlyOutputHandler.h"
#include "platform/aspl/IORequestHandler.h"
#include "platform/aspl/Storage.h"

namespace driver::plugin {

class RouterOutputHandler final : public aspl::IORequestHandler,
                                  public device::OutputTimingSink,
                                  public device::ProxyControlSink {
public:
    explicit RouterOutputHandler(std::shared_ptr<aspl::Storage> storage) : handler_(std::move(storage)) {
        handler_.reserveBlocks(device::kChannels);
    }

    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream, Float64 zeroTimestamp, Float64 timestamp,
                            const void* bytes, UInt32 bytesCount) override;
    void SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                std::uint32_t fixedBlockFrames, bool valid) override {
        handler_.SetCurrentOutputTiming(sampleTime, hostTime, ioFrames, fixedBlockFrames, valid);
    }
    void ResetForDiscontinuity() override { handler_.ResetForDiscontinuity(); }
    void setProxyVolume(float scalar) override { handler_.router()->setProxyVolume(scalar); }
    void setProxyMute(bool muted) override { handler_.router()->setProxyMute(muted); }

private:
    DriverOnlyOutputHandler handler_;
};

}  // namespace driver::plugin
