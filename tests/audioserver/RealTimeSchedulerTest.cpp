// The real-time scheduler: IO on one thread per device against the real clock, listener notices
// on the notification thread, and the guarantees of Stop and listener removal while a callback
// runs. Waits are bounded and generous; assertions are on counts and order, not on wall times.

#include "audioserver/scheduler/RealTimeScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Bounds the waits that should succeed: they return as soon as their condition holds, so ten
// seconds are spent only on a failure. The 100 ms waits below work the other way round, as a
// passing run lets them expire.
constexpr auto kGenerous = 10s;

class RealTime : public ::testing::Test {
protected:
    void SetUp() override { system_.loadScenario(defaultScenario()); }
    AudioObjectID device(const char* key) const { return system_.deviceId(key); }

    // Declaration order matters: backend_ and scheduler_ refer to system_, so it must be built
    // first and destroyed last. SetUp loads the scenario only after all three exist.
    audioserver::AudioSystem system_;
    coreaudio::ScopedBackend backend_{system_};
    audioserver::RealTimeScheduler scheduler_{system_};
};

// A one-shot gate a callback can wait on.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a waiter cannot test the flag, miss the notification and then
        // sleep through it.
        open_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate makes an open that came before the wait count, and ignores spurious
        // wakeups. The result is false only if the gate is still closed at the timeout.
        return cv_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST_F(RealTime, EachDeviceRunsItsCyclesInOrderOnItsOwnThread) {
    IORecorder speakers(device("speakers")), usb(device("usb"));
    ASSERT_EQ(speakers.create(), kAudioHardwareNoError);
    ASSERT_EQ(usb.create(), kAudioHardwareNoError);
    speakers.start();
    usb.start();
    ASSERT_TRUE(speakers.waitForCalls(20, kGenerous));
    ASSERT_TRUE(usb.waitForCalls(20, kGenerous));
    speakers.stop();
    usb.stop();
    const auto a = speakers.calls(), b = usb.calls();
    EXPECT_NE(a[0].thread, std::this_thread::get_id());
    EXPECT_NE(a[0].thread, b[0].thread);
    for (const auto* calls : {&a, &b})
        for (std::size_t i = 1; i < calls->size(); ++i) {
            EXPECT_EQ((*calls)[i].thread, (*calls)[0].thread);
            // Each cycle must start where the last one ended: after 512 frames at sample time 1024
            // the next must say 1536. A skipped, repeated or reordered cycle breaks the sum.
            EXPECT_EQ((*calls)[i].now.mSampleTime, (*calls)[i - 1].now.mSampleTime + (*calls)[i - 1].frames);
            EXPECT_GE((*calls)[i].hostAtCall, (*calls)[i].now.mHostTime);  // never before the boundary
        }
    EXPECT_EQ(scheduler_.ioThreads(), system_.ioDevices().size()) << "one per device, idle ones too";
}

TEST_F(RealTime, StopWaitsForTheRunningCallbackAndNoneComesAfter) {
    IORecorder r(device("speakers"));
    Gate entered, release;
    std::atomic<bool> blockNext{false};
    // Installed before start, so the IO thread never sees the hook while it is being assigned.
    r.inside = [&](IORecorder&) {
        // The exchange clears the flag as it reads it, so one callback blocks and later ones pass
        // straight through.
        if (blockNext.exchange(false)) {
            entered.open();
            release.wait(kGenerous);
        }
    };
    r.create();
    r.start();
    ASSERT_TRUE(r.waitForCalls(3, kGenerous));
    blockNext = true;
    ASSERT_TRUE(entered.wait(kGenerous));
    std::atomic<bool> stopReturned{false};
    // Stop needs a thread of its own because it is expected to block. Called here, it would keep
    // the test from reaching release.open(), and the callback would hold it for the full ten
    // seconds.
    auto stopper = std::async(std::launch::async, [&] {
        const OSStatus s = r.stop();
        stopReturned = true;
        return s;
    });
    EXPECT_EQ(stopper.wait_for(100ms), std::future_status::timeout);  // held by the running callback
    EXPECT_FALSE(stopReturned);
    release.open();
    ASSERT_EQ(stopper.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(stopper.get(), kAudioHardwareNoError);
    // Counted after Stop has returned, so one more call within the next 100 ms would be a callback
    // that came too late.
    const std::size_t n = r.count();
    EXPECT_FALSE(r.waitForCalls(n + 1, 100ms));
    EXPECT_EQ(r.destroy(), kAudioHardwareNoError);
}

TEST_F(RealTime, ListenersHearOnTheNotificationThreadAndRemovalWaitsForTheirCallback) {
    // All state travels through the listener's client pointer, since a static proc can capture
    // nothing. The struct must outlive the registration, and the removal below ends that.
    struct Blocking {
        Gate entered, release;
        std::atomic<bool> finished{false};
        std::atomic<std::thread::id> thread{};
        static OSStatus proc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self) {
            auto* b = static_cast<Blocking*>(self);
            b->thread = std::this_thread::get_id();
            b->entered.open();
            b->release.wait(kGenerous);
            // Set as the callback's last act, so a remover that sees true knows the callback had
            // nothing left to do.
            b->finished = true;
            return 0;
        }
    } b;
    const auto dOut = addr(kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &dOut, &Blocking::proc, &b), kAudioHardwareNoError);
    ASSERT_EQ(set(kAudioObjectSystemObject, dOut, device("usb")), kAudioHardwareNoError);
    ASSERT_TRUE(b.entered.wait(kGenerous));
    EXPECT_NE(b.thread.load(), std::this_thread::get_id());

    auto remover = std::async(std::launch::async, [&] {
        const OSStatus s = AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &dOut, &Blocking::proc, &b);
        // The flag is read after the removal returns, on the same thread. Read any later, it could
        // have turned true in the meantime and would prove nothing about the wait.
        return std::make_pair(s, b.finished.load());
    });
    EXPECT_EQ(remover.wait_for(100ms), std::future_status::timeout);
    b.release.open();
    ASSERT_EQ(remover.wait_for(kGenerous), std::future_status::ready);
    const auto [status, finishedFirst] = remover.get();
    EXPECT_EQ(status, kAudioHardwareNoError);
    EXPECT_TRUE(finishedFirst);
}

TEST_F(RealTime, ADelayedRateChangeIsAnnouncedAfterItsDelay) {
    ListenerLog log;
    log.listen(device("usb"), addr(kAudioDevicePropertyNominalSampleRate));
    // Taken before the set, so the measured span includes the whole delay and the lower bound of
    // 120 ms cannot fail through slow scheduling.
    const UInt64 before = mach_absolute_time();
    ASSERT_EQ(set(device("usb"), addr(kAudioDevicePropertyNominalSampleRate), Float64{48000}), kAudioHardwareNoError);
    ASSERT_TRUE(log.waitFor([](const auto& heard) { return !heard.empty(); }, kGenerous));
    EXPECT_GE(AudioConvertHostTimeToNanos(log.heard()[0].hostTime - before), 120'000'000u);
    EXPECT_EQ(value<Float64>(device("usb"), addr(kAudioDevicePropertyNominalSampleRate)), 48000.0);
    EXPECT_NE(log.heard()[0].thread, std::this_thread::get_id());
}

}  // namespace
