#pragma once
// A router built the way the plug-in builds it, under this test's shared-name prefix, with a
// manual clock and an in-memory host for its storage (attached or not).

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <memory>

#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/clock/Clock.h"
#include "protocol/Names.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/FakeHostStorage.h"

namespace testsupport {

class RouterFixture : public ::testing::Test {
public:
    void TearDown() override {
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }

    void build(bool storageReady) {
        if (storageReady) host.attach(*context);
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        options.ipc = ipc;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
    }

    RTDirectStats& stats() { return *router->stats(); }

    posix::Ipc* ipc = &posix::Ipc::real();
    platform::ManualClock clock;
    platform::ScopedClock clockScope{clock};
    LogCapture log;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    FakeHostStorage host;
    std::unique_ptr<DriverDirectOutputRouter> router;
};

}  // namespace testsupport
