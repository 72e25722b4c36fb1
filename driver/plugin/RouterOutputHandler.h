#pragma once
// Joins the router's output handler to the kit and to the virtual device: the kit hands it each
// write-mix buffer, the device each cycle's timing. A thin stand-in, to be dropped once
// DriverOnlyOutputHandler derives from aspl::IORequestHandler and OutputTimingSink itself.

#include <memory>

#include "driver/device/OutputTimingSink.h"
#include "driver/router/DriverOnlyOutputHandler.h"
#include "platform/aspl/IORequestHandler.h"
#include "platform/aspl/Storage.h"

namespace driver::plugin {

class RouterOutputHandler final : public aspl::IORequestHandler, public device::OutputTimingSink {
public:
    explicit RouterOutputHandler(std::shared_ptr<aspl::Storage> storage) : handler_(std::move(storage)) {}

    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream, Float64 zeroTimestamp, Float64 timestamp,
                            const void* bytes, UInt32 bytesCount) override;
    void SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                std::uint32_t fixedBlockFrames, bool valid) override {
        handler_.SetCurrentOutputTiming(sampleTime, hostTime, ioFrames, fixedBlockFrames, valid);
    }
    void ResetForDiscontinuity() override { handler_.ResetForDiscontinuity(); }

private:
    DriverOnlyOutputHandler handler_;
};

}  // namespace driver::plugin
