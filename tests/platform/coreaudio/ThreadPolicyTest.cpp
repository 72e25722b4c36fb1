// The time-constraint policy stand-in: validates, records for the calling thread, fails on
// request, and leaves the thread's actual scheduling alone while real-time scheduling is off.

#include "platform/coreaudio/ThreadPolicy.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// Takes the policy by value, so the pointer passed on refers to a local copy that lives until the
// call returns. The default thread is evaluated at each call and therefore names whichever thread
// is calling.
kern_return_t apply(thread_time_constraint_policy_data_t p, thread_act_t thread = mach_thread_self(),
                    mach_msg_type_number_t count = THREAD_TIME_CONSTRAINT_POLICY_COUNT) {
    return thread_policy_set(thread, THREAD_TIME_CONSTRAINT_POLICY, reinterpret_cast<thread_policy_t>(&p), count);
}

TEST(ThreadPolicy, AValidPolicyIsRecordedForThisThreadOnly) {
    ASSERT_FALSE(coreaudio::realTimeSchedulingEnabled());
    // A new thread starts with no recorded policy, whatever earlier tests did on the main thread,
    // and the record made here must not show up on the main thread after the join.
    std::thread([] {
        EXPECT_FALSE(coreaudio::currentThreadTimeConstraint());
        // The values are period, computation, constraint and preemptible, and they satisfy 0 <
        // 1333 <= 6000 <= 8000.
        ASSERT_EQ(apply({8000, 1333, 6000, 0}), KERN_SUCCESS);
        const auto granted = coreaudio::currentThreadTimeConstraint();
        ASSERT_TRUE(granted);
        EXPECT_EQ(granted->period, 8000u);
        EXPECT_EQ(granted->computation, 1333u);
        EXPECT_EQ(granted->constraint, 6000u);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);  // never real-time in tests
        EXPECT_EQ(mach_port_deallocate(mach_task_self(), mach_thread_self()), KERN_SUCCESS);
    }).join();
    EXPECT_FALSE(coreaudio::currentThreadTimeConstraint());
}

TEST(ThreadPolicy, InconsistentPoliciesAndForeignThreadsAreRefused) {
    std::thread([] {
        // Each of the first three calls breaks one relation and keeps the others: computation must
        // be above zero, at most the constraint, and the constraint at most the period.
        EXPECT_EQ(apply({8000, 0, 6000, 0}), KERN_INVALID_ARGUMENT);      // no computation
        EXPECT_EQ(apply({8000, 7000, 6000, 0}), KERN_INVALID_ARGUMENT);   // computation above constraint
        EXPECT_EQ(apply({5000, 1000, 6000, 0}), KERN_INVALID_ARGUMENT);   // constraint above period
        // The policy itself is valid here; only the thread port differs from the caller's own.
        EXPECT_EQ(apply({8000, 1333, 6000, 0}, mach_thread_self() + 1), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(apply({8000, 1333, 6000, 0}, mach_thread_self(), 2), KERN_INVALID_ARGUMENT);
        thread_time_constraint_policy_data_t p{8000, 1333, 6000, 0};
        // An unknown flavor has its own result code, which tells it apart from bad arguments to a
        // known flavor.
        EXPECT_EQ(thread_policy_set(mach_thread_self(), 99, reinterpret_cast<thread_policy_t>(&p),
                                    THREAD_TIME_CONSTRAINT_POLICY_COUNT),
                  KERN_NOT_SUPPORTED);
        EXPECT_EQ(thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY, nullptr,
                                    THREAD_TIME_CONSTRAINT_POLICY_COUNT),
                  KERN_INVALID_ARGUMENT);
        // No refused call above may leave a partial or rejected policy behind as the thread's
        // record.
        EXPECT_FALSE(coreaudio::currentThreadTimeConstraint());
    }).join();
}

TEST(ThreadPolicy, InjectedFailuresComeFirstThenTheCallWorks) {
    std::thread([] {
        // The count of 2 is used up one call at a time. The policy passed is valid, so both
        // failures can only come from the injection, and the third call goes through.
        coreaudio::injectThreadPolicyResult(KERN_FAILURE, 2);
        EXPECT_EQ(apply({8000, 1333, 6000, 0}), KERN_FAILURE);
        EXPECT_EQ(apply({8000, 1333, 6000, 0}), KERN_FAILURE);
        EXPECT_FALSE(coreaudio::currentThreadTimeConstraint());
        EXPECT_EQ(apply({8000, 1333, 6000, 0}), KERN_SUCCESS);
    }).join();
}

}  // namespace
