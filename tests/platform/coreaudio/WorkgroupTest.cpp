// IO workgroups: join and leave per thread, "already joined", cancellation, references, faults.

#include "platform/coreaudio/Workgroup.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Each test gets its own group, holding the one reference from creation, which TearDown gives
// back. Tests therefore have to balance any reference they add and must not release this one.
class Workgroups : public ::testing::Test {
protected:
    void TearDown() override { os_release(wg_); }
    os_workgroup_t wg_ = coreaudio::createWorkgroup("device");
};

TEST_F(Workgroups, AThreadJoinsOnceAndLeavesWithItsToken) {
    // The second token keeps the refused join away from the first, which is still needed for the
    // leave at the end.
    os_workgroup_join_token_s token{}, again{};
    ASSERT_EQ(os_workgroup_join(wg_, &token), 0);
    EXPECT_EQ(coreaudio::workgroupMemberCount(wg_), 1);
    EXPECT_EQ(coreaudio::currentThreadWorkgroup(), wg_);
    EXPECT_EQ(os_workgroup_join(wg_, &again), OS_WORKGROUP_EALREADY);  // no leave owed for this one
    EXPECT_EQ(coreaudio::workgroupMemberCount(wg_), 1);
    // The lambda leaves before its thread ends, since the membership belongs to that thread, and
    // the count falls back from 2 to 1 before the main thread leaves.
    std::thread([&] {
        os_workgroup_join_token_s other{};
        EXPECT_EQ(os_workgroup_join(wg_, &other), 0);  // membership is per thread
        EXPECT_EQ(coreaudio::workgroupMemberCount(wg_), 2);
        os_workgroup_leave(wg_, &other);
    }).join();
    os_workgroup_leave(wg_, &token);
    EXPECT_EQ(coreaudio::workgroupMemberCount(wg_), 0);
    EXPECT_EQ(coreaudio::currentThreadWorkgroup(), nullptr);
}

TEST_F(Workgroups, ALeaveWithoutAMatchingJoinIsIgnoredAndCounted) {
    // The misuse count is a running total shared by all groups, so the test compares the
    // difference and not the absolute value.
    const auto before = coreaudio::workgroupMisuseCount();
    os_workgroup_join_token_s never{};
    os_workgroup_leave(wg_, &never);
    os_workgroup_join_token_s token{};
    ASSERT_EQ(os_workgroup_join(wg_, &token), 0);
    os_workgroup_t other = coreaudio::createWorkgroup("other");
    os_workgroup_leave(other, &token);  // the token names another workgroup
    EXPECT_EQ(coreaudio::workgroupMemberCount(wg_), 1);
    // One misuse is the token that never joined, the other the token offered to the wrong group.
    // Neither removed the real membership, so the token still works for the leave below.
    EXPECT_EQ(coreaudio::workgroupMisuseCount() - before, 2u);
    os_workgroup_leave(wg_, &token);
    os_release(other);
}

TEST_F(Workgroups, JoinFailsOnNullArgumentsACancelledGroupAndInjectedFaults) {
    os_workgroup_join_token_s token{};
    EXPECT_EQ(os_workgroup_join(nullptr, &token), OS_WORKGROUP_EINVAL);
    EXPECT_EQ(os_workgroup_join(wg_, nullptr), OS_WORKGROUP_EINVAL);
    // The next two joins fail although their arguments are valid, and the third reaches the real
    // join.
    coreaudio::injectWorkgroupJoinResult(OS_WORKGROUP_EINVAL, 2);
    EXPECT_EQ(os_workgroup_join(wg_, &token), OS_WORKGROUP_EINVAL);
    EXPECT_EQ(os_workgroup_join(wg_, &token), OS_WORKGROUP_EINVAL);
    ASSERT_EQ(os_workgroup_join(wg_, &token), 0);
    // Leaving first means the last join comes from a thread that is in no group, so its EINVAL is
    // due to the cancellation.
    os_workgroup_leave(wg_, &token);
    os_workgroup_cancel(wg_);
    EXPECT_TRUE(os_workgroup_testcancel(wg_));
    EXPECT_EQ(os_workgroup_join(wg_, &token), OS_WORKGROUP_EINVAL);
}

TEST_F(Workgroups, ReferencesAreCounted) {
    EXPECT_EQ(coreaudio::workgroupRetainCount(wg_), 1);
    EXPECT_EQ(os_retain(wg_), wg_);
    EXPECT_EQ(coreaudio::workgroupRetainCount(wg_), 2);
    // Balances the retain above and leaves the creation reference for TearDown.
    os_release(wg_);
    EXPECT_EQ(coreaudio::workgroupRetainCount(wg_), 1);
    // Null is accepted by both calls: release does nothing and retain returns null.
    os_release(nullptr);
    EXPECT_EQ(os_retain(nullptr), nullptr);
}

}  // namespace
