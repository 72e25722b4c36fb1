#pragma once
// Builds the plug-in's tree of kit objects: context, storage, the virtual device with its
// stream and controls, the output handler, the plug-in object and the driver.

#include <functional>
#include <memory>

#include "driver/device/OutputTimingSink.h"
#include "driver/device/ProxyControlSink.h"
#include "driver/device/RTDevice.h"
#include "platform/aspl/Driver.h"
#include "platform/posix/Ipc.h"

namespace driver::plugin {

// Where the virtual device's mix and timing go.
struct OutputPath {
    std::shared_ptr<aspl::IORequestHandler> handler;
    std::shared_ptr<device::OutputTimingSink> timing;
    std::shared_ptr<device::ProxyControlSink> proxies;
};

// The router, behind its output handler.
OutputPath makeRouterOutput(std::shared_ptr<aspl::Storage> storage);

struct DriverOptions {
    posix::Ipc* ipc = &posix::Ipc::real();
    std::function<OutputPath(std::shared_ptr<aspl::Storage>)> makeOutput = &makeRouterOutput;
    // Off: the device's config threads are not started (a test runs poller passes itself).
    bool startThreads = true;
};

struct BuiltDriver {
    std::shared_ptr<aspl::Driver> driver;
    std::shared_ptr<device::RTDevice> device;
};

BuiltDriver CreateDriverOnly(const DriverOptions& options = {});

}  // namespace driver::plugin
