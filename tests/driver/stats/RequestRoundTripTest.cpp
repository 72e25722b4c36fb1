// A request crossing processes the way the application sends one: a second process maps the
// block, writes a request inside one mapping, posts the wake semaphore and waits for the
// acknowledgement; this process (the plug-in's side) wakes, serves it once and acknowledges.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "driver/stats/StatsShm.h"
#include "platform/posix/NamedSemaphore.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RequestCounters.h"
#include "tests/driver/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kWantedDevice = 42;
constexpr const char* kWantedUid = "BuiltInSpeakerDevice";

// The application's side. Exit codes: 0 acknowledged with the right answer, 1 no block,
// 2 no wake-up could be posted, 3 no acknowledgement in time, 4 wrong answer.
int applicationProcess() {
    posix::SharedMapping mapping;
    auto* stats = static_cast<RTDirectStats*>(
        mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadWrite));
    if (stats == nullptr) return 1;

    rt::store(stats->outputRequestId, kWantedDevice);
    rt::writeString(stats->outputTargetUid, kWantedUid);
    const std::uint32_t seq = rt::bumpRequestSeq(stats->persistDefaultsRequestSeq);

    if (!posix::postByName(posix::Ipc::real(), rt::ipcName(rt::kControlWakeSemName))) return 2;
    // Not created in this test: the post is skipped silently, as for a peer without access.
    posix::postByName(posix::Ipc::real(), rt::ipcName(rt::kDeviceConfigWakeSemName));

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rt::load(stats->persistDefaultsAck, std::memory_order_acquire) != seq) {
        if (std::chrono::steady_clock::now() > deadline) return 3;
        std::this_thread::sleep_for(1ms);
    }
    return rt::load(stats->outputObservedRequestId) == kWantedDevice ? 0 : 4;
}

TEST(RequestRoundTrip, ChildRequestsParentServesOnceAndAcknowledges) {
    testsupport::LogCapture log;
    driver::StatsShm shm;
    RTDirectStats* stats = shm.open();
    ASSERT_NE(stats, nullptr);
    const std::string wakeName = rt::ipcName(rt::kControlWakeSemName);
    auto wake = posix::NamedSemaphore::create(posix::Ipc::real(), wakeName);
    ASSERT_NE(wake, nullptr);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(applicationProcess());

    std::uint32_t served = 0, lastServed = rt::load(stats->persistDefaultsAck);
    std::string uid;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (served == 0 && std::chrono::steady_clock::now() < deadline) {
        wake->waitFor(500ms);  // a lost post is covered by the periodic pass
        const std::uint32_t seq = rt::load(stats->persistDefaultsRequestSeq, std::memory_order_acquire);
        if (!rt::isPendingRequest(seq, lastServed)) continue;
        uid = rt::readString(stats->outputTargetUid);
        rt::store(stats->outputObservedRequestId, rt::load(stats->outputRequestId));
        rt::store(stats->persistDefaultsAck, seq, std::memory_order_release);
        lastServed = seq;
        ++served;
    }

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(served, 1u);
    EXPECT_EQ(uid, kWantedUid);
    EXPECT_FALSE(rt::isPendingRequest(rt::load(stats->persistDefaultsRequestSeq), lastServed));

    wake->unlink();
    shm.close();
    shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
}

}  // namespace
