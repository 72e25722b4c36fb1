// The wake the IO threads give the control side: a signal is never lost, whether it comes
// before the wait or while the waiter sleeps, and a burst of signals ends one wait only. The
// long timeouts are never reached when the signal works; a lost signal shows as a false.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "driver/router/WakeSignal.h"

namespace {

using namespace std::chrono_literals;
using driver::router::WakeSignal;

TEST(WakeSignal, ASignalBeforeTheWaitEndsItAndABurstEndsOneWaitOnly) {
    WakeSignal wake;
    EXPECT_FALSE(wake.waitFor(10ms)) << "nothing signalled";
    wake.signal();
    EXPECT_TRUE(wake.waitFor(60s));
    for (int i = 0; i < 3; ++i) wake.signal();
    EXPECT_TRUE(wake.waitFor(60s));
    EXPECT_FALSE(wake.waitFor(10ms)) << "the burst's other signals were taken with the first";
}

TEST(WakeSignal, ASignalFromAnotherThreadWakesAWaiterThatSleeps) {
    WakeSignal wake;
    std::promise<void> waiting;
    auto woke = std::async(std::launch::async, [&] {
        waiting.set_value();
        return wake.waitFor(60s);
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(20ms);  // most likely asleep in the wait by now; either way it must wake
    wake.signal();
    EXPECT_TRUE(woke.get());
}

}  // namespace
