// The control loop's pass against the simulated system: idling with its timeout and hold-off,
// the stalled-output restart and its limits, push staleness, the wake-up semaphore, the urgent
// buffer request, listener procedures that only record, and the bounds of the wait.

#include <gtest/gtest.h>

#include "audioserver/FaultInjector.h"
#include "driver/router/control/RouterControl.h"
#include "platform/posix/NamedSemaphore.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace driver::router;
using testsupport::speakerSpec;

// Nanoseconds in a millisecond, to match the unit of now(). It has to be 64 bits wide: 5'500 *
// kMsNs is 5.5 billion, more than a 32-bit integer holds.
constexpr std::int64_t kMsNs = 1'000'000;

// Passes are driven by hand on a simulated clock, so each test decides when a check happens and
// whether the devices ran in between. The virtual device is the default output, which makes the
// router open the speakers; with another default the physical output stays released.
class ControlLoop : public testsupport::ControlFixture {
public:
    // Leaves the router unbuilt, so that a test can first take a time stamp, count listeners or
    // change the default output, and then call build() itself.
    void SetUp() override {
        speakers = addSpeakers("speakers", "Speakers");
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
    }
    // A pass at a later time without running the devices: their IO procs stay silent.
    void silentPassAfter(std::chrono::nanoseconds dt) {
        clock.advanceNanos(dt.count());
        router->controlLoopPass(now());
    }
    // Counts matching log lines since the start of the test, so the expected values are running
    // totals.
    std::uint32_t zombieRestarts() const { return loggedCount("Hardware output stalled (zombie state detected"); }
    AudioObjectID speakers = 0, virtualId = 0;
};

TEST_F(ControlLoop, IdleComesOnTheThirdCheckPastTheTimeoutAndNotWithinTheHoldOff) {
    // Taken before build(), because the idle age runs from the router's construction and not from
    // the first pass.
    const std::int64_t built = now();
    build();
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    pass();
    rt::store(stats().idleTimeout, 5u);
    // No pushes from construction on: each 250 ms pass is one idle check.
    while (now() - built < 5'500 * kMsNs) passAfter(kPassInterval);
    EXPECT_EQ(router->outputDevice.powerState.load(), 0u) << "two checks past the timeout";
    passAfter(kPassInterval);
    EXPECT_EQ(router->outputDevice.powerState.load(), 1u) << "the third check past 5 s";
    EXPECT_TRUE(log.contains("QuorraToneRT: entering idle state"));
    // Idling must stop the device itself: if it were still running, the 200 ms below would add
    // callbacks.
    const auto callbacks = router->outputCallback.ioProcCallbacks.load();
    scheduler.advance(200ms);
    EXPECT_EQ(router->outputCallback.ioProcCallbacks.load(), callbacks) << "the output is stopped while idling";

    // A push arrives while idling (the producer asks for the wake-up); the stream stays old.
    router->signals.wakeRequested.store(true);
    pass();
    // The stream is still older than the timeout, so from here on only the hold-off keeps the
    // router awake. Without it, three checks would be enough to send it back to idle.
    const std::int64_t woke = now();
    EXPECT_EQ(router->outputDevice.powerState.load(), 0u);
    EXPECT_TRUE(log.contains("QuorraToneRT: executing deferred hardware wake-up"));
    scheduler.advance(50ms);
    EXPECT_GT(router->outputCallback.ioProcCallbacks.load(), callbacks) << "the output plays again";
    while (now() - woke < 2'250 * kMsNs) {
        passAfter(kPassInterval);
        EXPECT_EQ(router->outputDevice.powerState.load(), 0u) << "within the hold-off after the wake, at " << (now() - woke) / kMsNs << " ms";
    }
    passAfter(kPassInterval);
    EXPECT_EQ(router->outputDevice.powerState.load(), 1u) << "the third check once the hold-off has passed";
}

// Each tick is 500 ms, so the fifth silent one falls 2.5 s after the last callback and triggers
// the restart. Five more ticks are again enough silence, but only 2.5 s have passed since that
// restart; the sixth reaches 3 s and the second restart follows.
TEST_F(ControlLoop, AStalledOutputIsRestartedAfterFiveTicksAndNotAgainWithin3s) {
    build();
    pass();
    // The output must have played first, so that the silence that follows is a stall and not an
    // output that never began.
    ASSERT_GT(router->outputCallback.ioProcCallbacks.load(), 0u);
    for (int tick = 1; tick <= 4; ++tick) silentPassAfter(500ms);
    EXPECT_EQ(zombieRestarts(), 0u) << "four silent ticks";
    silentPassAfter(500ms);
    EXPECT_EQ(zombieRestarts(), 1u) << "the fifth";
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), speakers) << "restarted on the same device";
    for (int tick = 1; tick <= 5; ++tick) silentPassAfter(500ms);
    EXPECT_EQ(zombieRestarts(), 1u) << "five more ticks, but only 2.5 s after the restart";
    silentPassAfter(500ms);
    EXPECT_EQ(zombieRestarts(), 2u) << "3 s after the first restart";
}

TEST_F(ControlLoop, WithoutAStartedOutputNothingCountsAsStalled) {
    const AudioObjectID other = addSpeakers("other", "Other");
    setDefaultOutput(other);  // the physical output stays released
    build();
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), 0u);
    // Ten seconds without a callback, four times what brings on a restart when a device is open.
    for (int i = 0; i < 40; ++i) silentPassAfter(250ms);
    EXPECT_EQ(zombieRestarts(), 0u);
    EXPECT_FALSE(log.contains("restarting IO for device"));
}

TEST_F(ControlLoop, AQuietPushStreamTurnsStaleAfter250ms) {
    build();
    // Any size other than 512 will do here, so that the change to the stale value can be seen.
    router->producer.lastPushFrames.store(96);
    router->producer.pushCount.fetch_add(1);
    pass();
    // The quiet time is counted from this pass, which first finds pushCount unchanged. The next
    // pass is 200 ms later and still within the limit; 60 ms more make 260 ms, past the 250.
    silentPassAfter(200ms);  // first sight of an unchanged counter
    silentPassAfter(200ms);
    EXPECT_EQ(router->producer.lastPushFrames.load(), 96u);
    silentPassAfter(60ms);
    EXPECT_EQ(router->producer.lastPushFrames.load(), 512u) << "a stale stream counts as 512-frame pushes";
    EXPECT_EQ(rt::load(stats().activeVirtualPushFrames), 512u);
}

TEST_F(ControlLoop, SeveralPostsWakeTheLoopOnce) {
    build();
    const std::string name = rt::ipcName(rt::kControlWakeSemName);
    // Goes through a real named semaphore and not the simulated system, so each post stays pending
    // until a wait takes it.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(posix::postByName(posix::Ipc::real(), name));
    const auto before = router->signals.controlWakeCounter.load();
    // A zero timeout is enough because the posts are already there. The round takes all five and
    // counts a single wake, which leaves the next round nothing to find until its 10 ms run out.
    EXPECT_EQ(RouterControl::controlWakeRound(*router, 0ns), RouterControl::WakeRound::Woke);
    EXPECT_EQ(router->signals.controlWakeCounter.load(), before + 1);
    EXPECT_EQ(RouterControl::controlWakeRound(*router, 10ms), RouterControl::WakeRound::TimedOut) << "all five were taken";
    EXPECT_EQ(router->signals.controlWakeCounter.load(), before + 1);
}

// Passes come at uneven steps while the idle timeout, the heartbeat of the UI and a wake request
// each have a say in the next deadline. The steps repeat as 170, 340 and 510 ms, so the 60 passes
// cover 20.4 s, many times the 2 s timeout.
TEST_F(ControlLoop, TheWaitIsBoundedAndNeverInThePast) {
    build();
    rt::store(stats().idleTimeout, 2u);
    rt::store(stats().uiProcessActive, 1u);
    for (int i = 0; i < 60; ++i) {
        // Every seventh pass refreshes the heartbeat, which lets it age between 2.2 and 2.6 s
        // before the next one.
        if (i % 7 == 0) rt::store(stats().uiHeartbeatMs, static_cast<std::uint64_t>(clock.wallMillis()));
        if (i == 30) router->signals.wakeRequested.store(true);
        clock.advanceNanos((i % 3 + 1) * 170 * kMsNs);
        const std::int64_t at = now();
        // The result is a point in time on the same scale as now(), not a duration. One that is
        // not in the future would leave the loop nothing to wait for, and one too far off would
        // delay work that nobody posts a wake for.
        const std::int64_t deadline = router->controlLoopPass(at);
        EXPECT_GT(deadline, at) << "pass " << i;
        EXPECT_LE(deadline, at + 5'000 * kMsNs) << "pass " << i;
    }
}

// The target is half the push size: 512 asks for 256, which is applied, and 2048 asks for 1024,
// which the injected fault refuses. A target that was already applied or has failed is not
// requested again, so serving then finds nothing to do.
TEST_F(ControlLoop, TheUrgentRequestSetsHalfThePushSizeOnceAndAFailureIsNotRetried) {
    build();
    ASSERT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 512u);
    router->requestUrgentRenderHalfOutputBuffer(512);
    EXPECT_TRUE(RouterControl::serveUrgentBufferRequest(*router));
    EXPECT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 256u);
    EXPECT_EQ(router->signals.urgentServedCount.load(), router->signals.urgentRequestCount.load());
    EXPECT_TRUE(log.contains("QuorraToneRT: urgent render-half buffer target=256 applied=256"));

    router->requestUrgentRenderHalfOutputBuffer(512);  // the same push size again: nothing to ask
    EXPECT_FALSE(RouterControl::serveUrgentBufferRequest(*router));

    // The fault stays for the rest of the test, so every later attempt to set a buffer size would
    // fail as well.
    system.faults().add({.call = audioserver::Call::SetPropertyData, .selector = kAudioDevicePropertyBufferFrameSize,
                         .times = audioserver::FaultRule::kForever});
    router->requestUrgentRenderHalfOutputBuffer(2048);
    // True means that a request was taken up, not that the size was applied; the failure shows in
    // the log.
    EXPECT_TRUE(RouterControl::serveUrgentBufferRequest(*router));
    EXPECT_EQ(loggedCount("urgent render-half buffer target=1024 failed"), 1u);
    for (int i = 0; i < 5; ++i) router->requestUrgentRenderHalfOutputBuffer(2048);
    EXPECT_FALSE(RouterControl::serveUrgentBufferRequest(*router)) << "a failed target is not asked for again";

    // Each row breaks one rule and leaves the others satisfied: 0xFFFFFFFF stands for no
    // render-only target and 0 for no manual buffer. The last two rows push 1024 frames, which is
    // within the limits, so only the setting can be the reason for the refusal.
    struct Rejected {
        const char* what;
        std::uint32_t push;
        std::uint32_t renderOnly, manual;
    } rejected[] = {{"push below 32", 20, 0xFFFFFFFF, 0}, {"push above 4096", 6000, 0xFFFFFFFF, 0},
                    {"render-only rule", 1024, 256, 0}, {"manual buffer", 1024, 0xFFFFFFFF, 128}};
    for (const auto& r : rejected) {
        rt::store(stats().renderOnlyOutputBufferFramesTarget, r.renderOnly);
        rt::store(stats().outputBufferFramesTarget, r.manual);
        // A refused request must not even be counted, so comparing the counter is enough and
        // nothing has to be served.
        const auto count = router->signals.urgentRequestCount.load();
        router->requestUrgentRenderHalfOutputBuffer(r.push);
        EXPECT_EQ(router->signals.urgentRequestCount.load(), count) << r.what;
    }
}

TEST_F(ControlLoop, OutputListenersOnlyRecordTheWorkIsDoneByThePass) {
    build();
    pass();
    // Someone else shrinks the output's buffer and changes its latency.
    const AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    const UInt32 small = 128;
    // Set on the device directly, past the router, as another program would do it.
    ASSERT_EQ(AudioObjectSetPropertyData(speakers, &fsiz, 0, nullptr, sizeof small, &small), 0);
    system.setLatency("speakers", 48, std::nullopt);
    const auto wakes = router->signals.controlWakeCounter.load();
    scheduler.runDue();  // the notices reach the router's listeners
    // The listeners also wake the loop; otherwise the recorded change would wait for the next
    // scheduled pass.
    EXPECT_GT(router->signals.controlWakeCounter.load(), wakes);
    EXPECT_TRUE(router->control.events.outputBufferSizeChanged.load());
    EXPECT_TRUE(router->control.events.outputTimingChanged.load());
    EXPECT_EQ(router->outputDevice.hardwareLatency.load(), 24u) << "the listener read nothing";
    UInt32 frames = 0;
    UInt32 size = sizeof frames;
    ASSERT_EQ(AudioObjectGetPropertyData(speakers, &fsiz, 0, nullptr, &size, &frames), 0);
    EXPECT_EQ(frames, 128u) << "and set nothing";

    pass();
    EXPECT_EQ(router->outputDevice.hardwareLatency.load(), 48u);
    EXPECT_EQ(rt::load(stats().outputHardwareLatency), 48u);
    // The size is both input and output: the earlier read overwrote it, so it is set to the
    // capacity again.
    size = sizeof frames;
    ASSERT_EQ(AudioObjectGetPropertyData(speakers, &fsiz, 0, nullptr, &size, &frames), 0);
    EXPECT_EQ(frames, 512u) << "the pass put the render-half rule back";
    EXPECT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 512u);
}

TEST_F(ControlLoop, ListenersAreRegisteredOnceAndAllRemoved) {
    // Taken before the router exists, so listeners that are already there do not count as its own.
    const std::size_t baseline = system.listenerCount();
    build();
    const std::size_t registered = system.listenerCount();
    EXPECT_GT(registered, baseline);
    router->registerOutputDeviceListeners(speakers);
    EXPECT_EQ(system.listenerCount(), registered) << "the device already listened to";
    EXPECT_EQ(loggedCount("registered stream listener for streamID="), 4u) << "latency and safety, two scopes, one stream";

    // The device has to be released first, since registering one that is already listened to does
    // nothing and would never reach the fault.
    router->unregisterOutputDeviceListeners(speakers);
    system.faults().add({.call = audioserver::Call::AddPropertyListener, .object = speakers,
                         .selector = kAudioDevicePropertyDeviceIsAlive});
    router->registerOutputDeviceListeners(speakers);  // 'livn' cannot be added
    // Zero marks the set as incomplete, while the list still holds the listeners that were added.
    // Removal has to work from that list and not from the recorded device, or these would be left
    // behind.
    EXPECT_EQ(router->control.listeners.listenedOutputDevice, 0u);
    EXPECT_GT(router->control.listeners.outputDeviceListeners.size(), 0u);
    router->unregisterOutputDeviceListeners(speakers);
    EXPECT_TRUE(router->control.listeners.outputDeviceListeners.empty()) << "what was added is removed all the same";

    // Registered again so that the router's destruction has listeners to remove.
    router->registerOutputDeviceListeners(speakers);
    router.reset();
    EXPECT_EQ(system.listenerCount(), baseline) << "the router leaves no listener behind";
}

// The restart takes two steps: the pass reopens the device, and the first callback after it arms
// the duck. That is why the devices must run for 20 ms before the fade state is checked.
TEST_F(ControlLoop, TheSwitchGuardRestartReopensTheOutputBehindTheDuck) {
    build();
    pass();
    router->control.events.switchGuardRestart.store(true);  // raised by the render
    pass();
    EXPECT_TRUE(log.contains("QuorraToneRT: output switch guard requested IO restart for device"));
    EXPECT_TRUE(log.contains("QuorraToneRT: restarting IO for device"));
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    scheduler.advance(20ms);  // the next callback takes the settle
    EXPECT_TRUE(router->renderState.fade.switchDuckArmed.load()) << "the settle is armed as after a switch";
    EXPECT_NE(router->renderState.fade.settleHardDeadline.load(), 0);
    EXPECT_FALSE(router->control.events.switchGuardRestart.load());
}

TEST_F(ControlLoop, AFailedStartOnWakePutsTheFadeBackAndRestarts) {
    build();
    pass();
    // A request of 1 puts the output to sleep and 0 wakes it again.
    rt::store(stats().powerStateRequest, 1u);
    pass();
    // Added only once the output sleeps, so that the wake's start is the one to fail. The restart
    // that follows starts the same device and has to succeed, hence no kForever here.
    system.faults().add({.call = audioserver::Call::StartIO, .object = speakers, .status = kAudioHardwareNotRunningError});
    rt::store(stats().powerStateRequest, 0u);
    pass();
    EXPECT_TRUE(log.contains("QuorraToneRT: AudioDeviceStart failed on system resume. Restarting IO."));
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    const auto callbacks = router->outputCallback.ioProcCallbacks.load();
    // Long enough for the fade to finish: the target alone would not show that the gain has come
    // up again.
    scheduler.advance(1500ms);
    EXPECT_GT(router->outputCallback.ioProcCallbacks.load(), callbacks) << "the restart plays";
    EXPECT_FLOAT_EQ(router->renderState.fade.target.load(), 1.0f) << "not left silent by the start fade";
    EXPECT_GT(router->renderState.fade.gain.load(), 0.99f);
}

}  // namespace
