// The virtual device's housekeeping threads and its mapping of the block: the poller maps the
// block when a post wakes it, the destructor ends both threads promptly whatever they wait on,
// and a block re-created under the same name is attached without unmapping the one the IO
// thread may still be reading.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "driver/device/BlockMapping.h"
#include "driver/device/RTDevice.h"
#include "platform/posix/SharedBlock.h"
#include "platform/clock/Clock.h"
#include "platform/posix/NamedSemaphore.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/ForeignInodeIpc.h"

namespace {

using namespace std::chrono_literals;

// Waits for `condition` on real threads, giving up after `bound` (generous: sanitizer builds on
// a loaded machine can be slow to schedule the poller).
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = 10000ms) {
    // Counts sleeps rather than elapsed time. On a loaded machine the real wait can be longer than
    // `bound`, which errs on the side of patience.
    for (auto waited = 0ms; waited < bound; waited += 1ms) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
}

// Refuses to open any semaphore. It sets errno as the real call would, because callers read the
// reason from there.
class FailingSemaphores : public posix::Ipc {
public:
    sem_t* semOpen(const char*, int, mode_t, unsigned) override {
        errno = EACCES;
        return SEM_FAILED;
    }
};

// Runs the device's real threads against a manual clock: the threads wait and wake for real, while
// the test decides when the first second is over. Checks therefore poll with a deadline instead of
// expecting a result at once.
class DeviceThreads : public ::testing::Test {
protected:
    ~DeviceThreads() override { shm_unlink(blockName.c_str()); }

    // A test that passes its own `ipc` declares it before the device, so that it is destroyed
    // later. The threads may call it until the device is gone.
    std::shared_ptr<driver::device::RTDevice> makeDevice(posix::Ipc& ipc = posix::Ipc::real()) {
        auto context = std::make_shared<aspl::Context>();
        return std::make_shared<driver::device::RTDevice>(context, aspl::DeviceParameters{},
                                                          std::make_shared<aspl::Storage>(context), ipc);
    }
    // Past the first second the poller waits 5 s between passes; wait until it is in that wait.
    void waitUntilInTheLongWait(driver::device::RTDevice& device) {
        // The count is taken before the clock moves, so the pass waited for is a later one. Two
        // seconds are enough to leave the startup phase with its short waits.
        const auto passes = device.PollerPassCount();
        clock.advanceNanos(2'000'000'000);
        ASSERT_TRUE(eventually([&] { return device.PollerPassCount() >= passes + 1; }));
    }

    platform::ManualClock clock;
    // Refers to `clock`, so it is declared after it and is removed before the clock is destroyed.
    platform::ScopedClock installed{clock};
    const std::string blockName = rt::ipcName(rt::kDirectStatsShmName);
    const std::string semName = rt::ipcName(rt::kDeviceConfigWakeSemName);
};

TEST_F(DeviceThreads, PostWakesThePollerWhichMapsTheBlock) {
    auto device = makeDevice();
    ASSERT_TRUE(device->CreateConfigWakeSemaphore());
    device->StartThreads();
    waitUntilInTheLongWait(*device);
    EXPECT_EQ(device->MappedStats(), nullptr);

    // The block appears only once the poller is in its long wait, so that the post, not one of the
    // quick startup passes, is what leads to the mapping.
    posix::SharedBlock block;
    posix::SharedBlockTrace trace;
    ASSERT_NE(block.create(blockName, sizeof(RTDirectStats), trace), nullptr);
    ASSERT_TRUE(posix::postByName(posix::Ipc::real(), semName));
    EXPECT_TRUE(eventually([&] { return device->MappedStats() != nullptr; })) << "the post did not wake the poller";
}

TEST_F(DeviceThreads, DestructorReturnsPromptlyWhileThePollerWaits) {
    auto device = makeDevice();
    ASSERT_TRUE(device->CreateConfigWakeSemaphore());
    device->StartThreads();
    waitUntilInTheLongWait(*device);

    // The pointer is moved into the task, which makes it the only owner, so the reset runs the
    // destructor there. The test thread stays free to time it.
    auto destroyed = std::async(std::launch::async, [d = std::move(device)]() mutable { d.reset(); });
    // The 2 s limit is well below the poller's 5 s wait, so a destructor that merely let the timer
    // run out would miss it.
    EXPECT_EQ(destroyed.wait_for(2s), std::future_status::ready) << "the destructor waited out the poller's timer";
    // The semaphore check below makes sense only after the destructor has finished, even when it
    // was too slow.
    destroyed.wait();
    EXPECT_EQ(sem_open(semName.c_str(), 0), SEM_FAILED) << "the wake semaphore was left behind";
}

TEST_F(DeviceThreads, WithoutTheSemaphoreThePollerRunsAloneAndStopsPromptly) {
    testsupport::LogCapture log;
    FailingSemaphores ipc;
    auto device = makeDevice(ipc);
    EXPECT_FALSE(device->CreateConfigWakeSemaphore());
    // The message is checked in two pieces, around the reason in parentheses.
    EXPECT_TRUE(log.contains("QuorraToneRT: failed to create config wake semaphore ("));
    EXPECT_TRUE(log.contains("), falling back to repair polling."));
    device->StartThreads();
    waitUntilInTheLongWait(*device);

    // There is no semaphore to post here, so the poller's wait must be ended in some other way for
    // the destructor to return in time.
    auto destroyed = std::async(std::launch::async, [d = std::move(device)]() mutable { d.reset(); });
    EXPECT_EQ(destroyed.wait_for(2s), std::future_status::ready);
}

// Fails the first `failures` semaphore waits with `error`, then waits for real.
class FailingWaits : public posix::Ipc {
public:
    FailingWaits(int error, int failures) : error_(error), failures_(failures) {}
    int semWaitUntil(sem_t* sem, const struct timespec& deadline) override {
        // fetch_add returns the count before this call, so with 3 failures the calls numbered 0, 1
        // and 2 fail and the fourth one waits for real.
        if (waits.fetch_add(1) < failures_) {
            errno = error_;
            return -1;
        }
        return Ipc::semWaitUntil(sem, deadline);
    }
    // Atomic because the waiting thread counts while the test thread reads.
    std::atomic<int> waits{0};

private:
    const int error_;
    const int failures_;
};

// A signal can interrupt a wait at any time and says nothing about the semaphore, so the wait is
// repeated. Other errors would come back at once on each attempt, and retrying them would spin.
TEST_F(DeviceThreads, OnlyAnInterruptedWaitIsRetried) {
    struct Case {
        const char* what;
        int error;
        bool ends;
    } cases[] = {
        {"interrupted by a signal", EINTR, false},
        {"a hard failure", EINVAL, true},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        FailingWaits ipc(c.error, 3);
        auto device = makeDevice(ipc);
        ASSERT_TRUE(device->CreateConfigWakeSemaphore()) << c.what;
        device->StartThreads();
        if (c.ends) {
            EXPECT_TRUE(eventually([&] { return log.contains("QuorraToneRT: config wake semaphore wait failed ("); }))
                << c.what;
            // Gives a thread that wrongly retried the time to do so. Without the pause the count
            // could still be 1 by chance.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(ipc.waits.load(), 1) << c.what << ": the thread ended instead of retrying";
            waitUntilInTheLongWait(*device);  // the poller runs on alone
        } else {
            waitUntilInTheLongWait(*device);
            // More than 3 calls means that the three failures are over and the thread has reached
            // the real wait.
            ASSERT_TRUE(eventually([&] { return ipc.waits.load() > 3; })) << c.what;
            posix::SharedBlock block;
            posix::SharedBlockTrace trace;
            ASSERT_NE(block.create(blockName, sizeof(RTDirectStats), trace), nullptr);
            // Shows that the thread still does its work after the retries and has not merely
            // stayed alive.
            ASSERT_TRUE(posix::postByName(posix::Ipc::real(), semName));
            EXPECT_TRUE(eventually([&] { return device->MappedStats() != nullptr; })) << c.what << ": no wake after the retries";
            EXPECT_FALSE(log.contains("config wake semaphore wait failed")) << c.what;
            // Removed so that the next case's device does not find a block at startup.
            shm_unlink(blockName.c_str());
        }
    }
}

TEST_F(DeviceThreads, StartupPassesComeEveryFiftyMilliseconds) {
    auto device = makeDevice();
    device->StartThreads();  // no semaphore: the timer alone
    // The manual clock is never advanced, so the device stays in its first second however long
    // this takes. At 50 ms a pass, 2 s of real time leave room for about 40, while the 5 s wait
    // would not give three.
    EXPECT_TRUE(eventually([&] { return device->PollerPassCount() >= 3; }, 2000ms))
        << "fewer than three passes in the first (manual) second";
}

// --- The mapping ------------------------------------------------------------------------------

class Mapping : public ::testing::Test {
protected:
    void SetUp() override { shm_unlink(name.c_str()); }
    void TearDown() override { shm_unlink(name.c_str()); }

    // Creates the block as the router would and returns the writer's view of it. The pointer
    // belongs to `block`, which the caller keeps for as long as it writes.
    RTDirectStats* createBlock(posix::SharedBlock& block) {
        posix::SharedBlockTrace trace;
        return static_cast<RTDirectStats*>(block.create(name, sizeof(RTDirectStats), trace));
    }

    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
};

TEST_F(Mapping, RecreatedBlockIsAttachedAndTheOldMappingKept) {
    driver::device::BlockMapping mapping(posix::Ipc::real(), name);
    // `ensure(false)` only reports on what is already held, while `ensure(true)` also looks the
    // name up again. Both are false here because there is no block.
    EXPECT_FALSE(mapping.ensure(false));
    EXPECT_FALSE(mapping.ensure(true)) << "nothing to map yet";

    posix::SharedBlock first;
    RTDirectStats* router = createBlock(first);
    ASSERT_NE(router, nullptr);
    rt::store(router->outputLatency, 111u);
    ASSERT_TRUE(mapping.ensure(true));
    RTDirectStats* old = mapping.stats();
    EXPECT_EQ(rt::load(old->outputLatency), 111u);
    ASSERT_TRUE(mapping.ensure(true));
    EXPECT_EQ(mapping.stats(), old) << "the same object was attached again";

    // The router replaces the block.
    shm_unlink(name.c_str());
    // `first` is still open, so its object lives on without a name and the new one is a different
    // object under the same name.
    posix::SharedBlock second;
    RTDirectStats* replaced = createBlock(second);
    ASSERT_NE(replaced, nullptr);
    rt::store(replaced->outputLatency, 222u);
    EXPECT_TRUE(mapping.ensure(false));
    EXPECT_EQ(mapping.stats(), old) << "only a re-check attaches";
    ASSERT_TRUE(mapping.ensure(true));
    EXPECT_NE(mapping.stats(), old);
    EXPECT_EQ(rt::load(mapping.stats()->outputLatency), 222u);
    // The old mapping is set aside, not unmapped, because the IO thread may have taken its pointer
    // just before the switch.
    EXPECT_EQ(mapping.retiredCount(), 1u);
    EXPECT_EQ(rt::load(old->outputLatency), 111u) << "the retired mapping must stay readable";

    // Unmaps the retired mappings as well as the current one, so `old` must not be read after
    // this. It is meant for when no reader is left.
    mapping.close();
    EXPECT_EQ(mapping.stats(), nullptr);
    EXPECT_EQ(mapping.retiredCount(), 0u);
}

TEST_F(Mapping, ShortObjectIsNotMapped) {
    const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // One page, less than the block needs. A mapping of the full size could be made but would
    // fault beyond the object's end.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    driver::device::BlockMapping mapping(posix::Ipc::real(), name);
    EXPECT_FALSE(mapping.ensure(true));
    EXPECT_EQ(mapping.stats(), nullptr);
}

TEST_F(Mapping, AHeldBlockThatShrankIsDroppedUntilItIsWholeAgain) {
    testsupport::LogCapture log;
    driver::device::BlockMapping mapping(posix::Ipc::real(), name);
    posix::SharedBlock block;
    ASSERT_NE(createBlock(block), nullptr);
    ASSERT_TRUE(mapping.ensure(true));

    // The object and its name stay the same and only its size changes, so comparing identity alone
    // would not notice.
    ASSERT_EQ(ftruncate(block.fd(), 0), 0);
    EXPECT_FALSE(mapping.ensure(true));
    EXPECT_EQ(mapping.stats(), nullptr) << "readers would take a bus error from this mapping";
    EXPECT_TRUE(log.contains("QuorraToneRT: shared memory stats object shrank to 0 bytes; detached"));

    ASSERT_EQ(ftruncate(block.fd(), sizeof(RTDirectStats)), 0);
    // Growing the object back yields zeroed memory, so the value is written anew, through the
    // creator's own mapping.
    rt::store(static_cast<RTDirectStats*>(block.data())->outputLatency, 333u);
    // The same object is attached again once it has its full size. Having been dropped before does
    // not rule it out.
    ASSERT_TRUE(mapping.ensure(true));
    EXPECT_EQ(rt::load(mapping.stats()->outputLatency), 333u);
}

// A replacement that cannot be used leaves the device on the block it holds.
struct UnusableCase {
    const char* what;
    bool foreign;  // else its mapping fails
    // What `ensure(true)` returns while the old block is still held.
    bool mappedAfter;
};
TESTSUPPORT_PRINTS_AS_WHAT(UnusableCase)

class FailingMaps : public testsupport::ForeignInodeIpc {
public:
    // Off at first, so that the original block can be mapped before replacements start to fail.
    bool failMap = false;
    void* mmap(std::size_t length, int prot, int fd) override {
        if (failMap) return MAP_FAILED;
        return Ipc::mmap(length, prot, fd);
    }
};

class UnusableReplacement : public Mapping, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableReplacement, KeepsTheOldMapping) {
    const UnusableCase& c = GetParam();
    FailingMaps ipc;
    driver::device::BlockMapping mapping(ipc, name);
    posix::SharedBlock first;
    ASSERT_NE(createBlock(first), nullptr);
    ASSERT_TRUE(mapping.ensure(true));
    RTDirectStats* old = mapping.stats();

    shm_unlink(name.c_str());
    posix::SharedBlock second;
    ASSERT_NE(createBlock(second), nullptr);
    // fchmod is not subject to the umask, so the replacement really is writable by everyone. Open
    // permissions must not make up for the wrong owner.
    fchmod(second.fd(), 0666);
    if (c.foreign) {
        struct stat st {};
        ASSERT_EQ(fstat(second.fd(), &st), 0);
        ipc.foreign = st.st_ino;
    } else {
        ipc.failMap = true;
    }
    EXPECT_EQ(mapping.ensure(true), c.mappedAfter);
    // Whatever `ensure` returned, readers keep a valid pointer to the first block.
    EXPECT_EQ(mapping.stats(), old);
    // Nothing was swapped, so nothing may be retired.
    EXPECT_EQ(mapping.retiredCount(), 0u);

    // A mapping that holds nothing has no old block to fall back on. This shows that the
    // replacement itself is refused, and that the result above came from the block already held.
    driver::device::BlockMapping fresh(ipc, name);
    EXPECT_FALSE(fresh.ensure(true)) << "nor is it mapped when nothing is held";
}

// A replacement of another user is passed over and `ensure` still reports the held block as
// mapped. When mapping fails it reports false, although the old block remains in use.
INSTANTIATE_TEST_SUITE_P(Replacements, UnusableReplacement,
                         ::testing::Values(UnusableCase{"world writable of another user", true, true},
                                           UnusableCase{"its mapping fails", false, false}),
                         testsupport::caseName<UnusableCase>);

}  // namespace
