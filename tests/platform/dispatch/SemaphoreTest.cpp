// Dispatch semaphores and times: deadlines that never overflow into "forever" or "now", waits
// that end at their deadline, and signals that are counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/dispatch/Semaphore.h"

namespace {

TEST(DispatchTime, DeadlinesStayBetweenNowAndForever) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const dispatch_time_t base = 1'000'000'000;
    // Results are clamped because both ends of the range are sentinels: 0 means now and the
    // largest value means forever. One second plus kMin would fall below zero and becomes 1, while
    // FOREVER - 10 plus kMax would overflow and becomes FOREVER - 1. Forever itself ignores the
    // delta.
    struct Case {
        const char* what;
        dispatch_time_t when;
        std::int64_t delta;
        dispatch_time_t expected;
    } cases[] = {
        {"ahead of a time", base, 250, base + 250},
        {"back from a time", base, -250, base - 250},
        {"back past zero is a time that passed, not now", base, kMin, 1},
        {"far ahead stops short of forever", DISPATCH_TIME_FOREVER - 10, kMax, DISPATCH_TIME_FOREVER - 1},
        {"forever stays forever", DISPATCH_TIME_FOREVER, -250, DISPATCH_TIME_FOREVER},
    };
    for (const auto& c : cases) EXPECT_EQ(dispatch_time(c.when, c.delta), c.expected) << c.what;

    // DISPATCH_TIME_NOW is a marker and not a time; even a delta of 0 turns it into a real clock
    // reading.
    const dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_NE(now, DISPATCH_TIME_NOW);
    // The clock is read again for this call, so the result can only be bounded from below.
    EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, 1'000'000), now + 1'000'000) << "now moves on";
}

TEST(DispatchSemaphore, SignalsAreCountedAndAWaitEndsAtItsDeadline) {
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
    // A wait returns 0 when it takes a signal and non-zero when it times out. The initial count of
    // 1 satisfies exactly one wait.
    dispatch_semaphore_t s = dispatch_semaphore_create(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0) << "the initial signal";
    EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 5'000'000)), 0) << "5 ms pass unsignalled";
    EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, -5'000'000)), 0) << "a deadline that passed";
    // Two signals with nobody waiting raise the count to 2. The expired wait takes one and the
    // FOREVER wait the other; had the signals merged into one, the FOREVER wait would block the
    // test for good. The final poll shows the count is back at 0.
    dispatch_semaphore_signal(s);
    dispatch_semaphore_signal(s);
    EXPECT_EQ(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, -5'000'000)), 0)
        << "a signal is taken even at a deadline that passed";
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
    EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    dispatch_release(s);
}

}  // namespace
