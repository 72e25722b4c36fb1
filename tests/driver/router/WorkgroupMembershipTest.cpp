// The producer's workgroup membership as a sequence of pushes against a scripted system.

#include "driver/router/WorkgroupMembership.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "driver/router/RealTimeThreads.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/Workgroup.h"
#include "protocol/RTDirectStats.h"

namespace {

using driver::router::WorkgroupMembership;
using driver::router::WorkgroupOps;

// Feeds a WorkgroupMembership one step per push through a table of four functions that count their
// calls and, for lookup and join, return scripted results. These functions capture nothing and
// find the script through the global fake, which the fixture points at its own FakeSystem for the
// length of a test. The last test leaves the script aside and follows the ownership of a handle
// through the group's reference count, across two threads and the end of the state.
struct FakeSystem {
    std::deque<OSStatus> lookupResults;  // front used per lookup; empty: success
    std::deque<int> joinResults;         // front used per join; empty: 0
    int lookups = 0, joins = 0, leaves = 0, releases = 0;
    // An address made from the device, 0x1007 for device 7: different per device and not null. The
    // fakes never dereference it.
    os_workgroup_s* groupFor(AudioObjectID device) { return reinterpret_cast<os_workgroup_s*>(0x1000 + device); }
};

FakeSystem* fake = nullptr;

const WorkgroupOps kFakeOps{
    [](AudioObjectID device, os_workgroup_t* out) {
        ++fake->lookups;
        OSStatus s = 0;
        if (!fake->lookupResults.empty()) {
            s = fake->lookupResults.front();
            fake->lookupResults.pop_front();
        }
        // A failed lookup leaves out untouched, so the caller has to go by the status.
        if (s == 0) *out = fake->groupFor(device);
        return s;
    },
    [](os_workgroup_t, os_workgroup_join_token_t) {
        ++fake->joins;
        int r = 0;
        if (!fake->joinResults.empty()) {
            r = fake->joinResults.front();
            fake->joinResults.pop_front();
        }
        return r;
    },
    [](os_workgroup_t, os_workgroup_join_token_t) { ++fake->leaves; },
    [](os_workgroup_t) { ++fake->releases; },
};

class WorkgroupSequence : public ::testing::Test {
protected:
    void SetUp() override { fake = &system; }
    void TearDown() override { fake = nullptr; }
    void pushes(AudioObjectID device, int n) {
        for (int i = 0; i < n; ++i) wg.step(device, kFakeOps);
    }
    FakeSystem system;
    WorkgroupMembership wg;
};

TEST_F(WorkgroupSequence, JoinsOnceAndStaysJoined) {
    pushes(7, 10);
    EXPECT_TRUE(wg.joined);
    EXPECT_TRUE(wg.hasJoinToken);
    EXPECT_EQ(system.lookups, 1);
    EXPECT_EQ(system.joins, 1);
    EXPECT_EQ(wg.joinCount, 1u);
    RTDirectStats stats{};
    wg.publishProducer(stats);
    EXPECT_EQ(stats.producerAudioWorkgroupState, 1u);
    EXPECT_EQ(stats.producerAudioWorkgroupDeviceID, 7u);
}

TEST_F(WorkgroupSequence, AlreadyJoinedCountsAsJoinedWithoutALeaveOwed) {
    system.joinResults = {OS_WORKGROUP_EALREADY};
    pushes(7, 1);
    EXPECT_TRUE(wg.joined);
    // Without a token there is nothing to leave on the move to device 8 below, but the handle from
    // the lookup is still released.
    EXPECT_FALSE(wg.hasJoinToken);
    pushes(8, 1);
    EXPECT_EQ(system.leaves, 0) << "no leave for a join that did not make a membership";
    EXPECT_EQ(system.releases, 1);
    EXPECT_EQ(wg.deviceId, 8u);
}

TEST_F(WorkgroupSequence, AFailedLookupIsRetriedAfter256Pushes) {
    system.lookupResults = {kAudioHardwareBadObjectError};
    pushes(7, 1);
    EXPECT_EQ(wg.lastErr, kAudioHardwareBadObjectError);
    EXPECT_EQ(wg.failCount, 1u);
    // The failed push sets the countdown. The next 255 pushes make no lookup and the one after
    // them does, so the second lookup comes with push 257.
    EXPECT_EQ(wg.retryCountdown, 256u);
    RTDirectStats stats{};
    wg.publishProducer(stats);
    // 0 means neither handle nor join; 1 is published when joined, 2 for a handle without a join.
    EXPECT_EQ(stats.producerAudioWorkgroupState, 0u);
    pushes(7, 255);
    EXPECT_EQ(system.lookups, 1);
    pushes(7, 1);
    EXPECT_EQ(system.lookups, 2);
    EXPECT_TRUE(wg.joined);
}

TEST_F(WorkgroupSequence, AFailedJoinKeepsTheHandleAndRetriesTheJoin) {
    system.joinResults = {OS_WORKGROUP_EINVAL};
    pushes(7, 1);
    EXPECT_FALSE(wg.joined);
    EXPECT_EQ(wg.failCount, 1u);
    RTDirectStats stats{};
    wg.publishProducer(stats);
    EXPECT_EQ(stats.producerAudioWorkgroupState, 2u) << "handle but not joined";
    // The last of these pushes is the retry. It joins with the handle kept from the first push, so
    // the lookup count stays at 1.
    pushes(7, 256);
    EXPECT_EQ(system.lookups, 1);
    EXPECT_EQ(system.joins, 2);
    EXPECT_TRUE(wg.joined);
}

TEST_F(WorkgroupSequence, ADeviceChangeLeavesReleasesAndJoinsTheNewOne) {
    pushes(7, 3);
    pushes(9, 1);
    EXPECT_EQ(system.leaves, 1);
    EXPECT_EQ(wg.leaveCount, 1u);
    EXPECT_EQ(system.releases, 1);
    EXPECT_EQ(system.joins, 2);
    EXPECT_EQ(wg.deviceId, 9u);
    // Device 0 ends the membership: the group is left and the handle dropped, with no new join in
    // its place.
    pushes(0, 1);
    EXPECT_EQ(system.leaves, 2);
    EXPECT_EQ(wg.handle, nullptr);
    EXPECT_FALSE(wg.joined);
}

}  // namespace

// The handle a role's state took is released when another thread takes the role over and when
// the state goes away with the router (a reference held past either leaks the device's group).
TEST(RealTimeThreadState, ReleasesTheWorkgroupItHeldOnATakeOverAndAtTheEnd) {
    // Creation gives the test the single reference counted here; the retains below add references
    // that the role's state then owns.
    os_workgroup_t group = coreaudio::createWorkgroup("output");
    ASSERT_EQ(coreaudio::workgroupRetainCount(group), 1);
    {
        driver::router::PerThreadState<driver::router::OutputThreadState> role;
        role.forCallingThread().workgroup.handle = static_cast<os_workgroup_t>(os_retain(group));
        EXPECT_EQ(coreaudio::workgroupRetainCount(group), 2);
        // The state belongs to the calling thread, so the take-over needs a real second thread.
        // Its first call must find an empty handle and takes the count from 2 to 1; its own retain
        // brings it back to 2.
        std::thread([&] {
            EXPECT_EQ(role.forCallingThread().workgroup.handle, nullptr);
            role.forCallingThread().workgroup.handle = static_cast<os_workgroup_t>(os_retain(group));
        }).join();
        EXPECT_EQ(coreaudio::workgroupRetainCount(group), 2) << "the first thread's reference was kept";
    }
    // The second thread had ended while the count was still 2, so this release comes from the
    // destruction of the state and not from the thread's exit.
    EXPECT_EQ(coreaudio::workgroupRetainCount(group), 1) << "the last thread's reference outlived the state";
    os_release(group);
}
