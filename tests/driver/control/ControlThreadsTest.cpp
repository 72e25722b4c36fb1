// The router's control-side threads for real: started by set-up, woken through the ControlWake
// semaphore, and joined by shutdown; a thread that cannot be created leaves the router running
// without it.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/ControlThreads.h"
#include "platform/posix/NamedSemaphore.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHostStorage.h"

namespace {

using namespace std::chrono_literals;
using driver::router::ControlThreads;

using testsupport::eventually;

// Runs the router with its own threads in real time, so results are polled for with eventually()
// and not read straight after an action. The router is declared last and therefore destroyed
// before the storage, context, host and log that it was given or writes to.
class ControlThreadsLive : public ::testing::Test {
public:
    void TearDown() override {
        // The router goes first, so that its threads have ended before the names of the shared
        // blocks are removed. Unlinking a name that does not exist merely fails, and that result
        // is ignored.
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }
    testsupport::LogCapture log;
    testsupport::FakeHostStorage host;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::unique_ptr<DriverDirectOutputRouter> router;
};

TEST_F(ControlThreadsLive, APostWakesTheLoopAndShutdownJoinsEveryThread) {
    host.attach(*context);
    router = std::make_unique<DriverDirectOutputRouter>(storage);  // threads on
    ASSERT_TRUE(router->control.threads.running(ControlThreads::Control));
    ASSERT_TRUE(router->control.threads.running(ControlThreads::ControlWake));
    ASSERT_TRUE(router->control.threads.running(ControlThreads::UrgentBuffer));
    // Shows that the loop is already running on its own before the test tries to wake it.
    ASSERT_TRUE(eventually([&] { return router->control.loop.passes.load() > 0; })) << "the control loop runs passes";

    // The application's post reaches the loop through the control-wake thread.
    const auto wakes = router->signals.controlWakeCounter.load();
    // The counter is read before posting: a fast wake could otherwise already be in the snapshot,
    // and the wait for a higher value would time out.
    ASSERT_TRUE(posix::postByName(posix::Ipc::real(), rt::ipcName(rt::kControlWakeSemName)));
    EXPECT_TRUE(eventually([&] { return router->signals.controlWakeCounter.load() > wakes; }));

    // A setting written into the block takes effect without anyone driving a pass.
    rt::store(router->stats()->outputChannelBase, 6u);
    // Posted after the store, so that the pass it wakes finds the new value.
    posix::postByName(posix::Ipc::real(), rt::ipcName(rt::kControlWakeSemName));
    EXPECT_TRUE(eventually([&] { return router->outputDevice.outputChannelBaseApplied.load() == 6u; }));

    const auto start = std::chrono::steady_clock::now();
    router.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "every wait is bounded, every thread joined";
    // Opens the semaphore without creating it, so success would mean that the name has outlived
    // the router; the handle is then closed again.
    sem_t* sem = posix::Ipc::real().semOpenExisting(rt::ipcName(rt::kControlWakeSemName).c_str());
    EXPECT_EQ(sem, SEM_FAILED) << "the semaphore is unlinked at shutdown";
    if (sem != SEM_FAILED) posix::Ipc::real().semClose(sem);
}

TEST(ControlThreadsOwner, AThreadThatCannotBeCreatedIsLoggedAndLeftOut) {
    testsupport::LogCapture log;
    ControlThreads threads;
    // The log line expected below carries this error as a number, and EAGAIN is 11 on Linux.
    threads.setSpawnerForTesting([](std::thread&, std::function<void()>, int* error) {
        *error = EAGAIN;
        return false;
    });
    std::atomic<bool> ran{false};
    EXPECT_FALSE(threads.start(ControlThreads::UrgentBuffer, [&] { ran = true; }));
    EXPECT_FALSE(threads.running(ControlThreads::UrgentBuffer));
    EXPECT_TRUE(log.contains("QuorraToneRT: failed to create urgent-buffer thread err=11"));

    // Replaces the failing spawner on the same object, so this also shows that an earlier failure
    // does not prevent a later start.
    threads.setSpawnerForTesting([](std::thread& out, std::function<void()> body, int*) {
        out = std::thread(std::move(body));
        return true;
    });
    EXPECT_TRUE(threads.start(ControlThreads::Control, [&] { ran = true; }));
    // Has to come before ran is checked: the body runs on another thread, and only the join
    // guarantees that it has finished.
    threads.join(ControlThreads::Control);
    EXPECT_TRUE(ran.load()) << "the body runs on the thread that was created";
    EXPECT_FALSE(threads.running(ControlThreads::Control));
}

}  // namespace
