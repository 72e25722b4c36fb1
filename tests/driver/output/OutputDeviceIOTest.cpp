// Opening, switching and closing real outputs of the simulated system, with the router's IO
// callback running on the stepped scheduler.

#include <gtest/gtest.h>
#include <unistd.h>

#include "audioserver/FaultInjector.h"
#include "driver/router/output/IOProcThread.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "driver/router/output/RatePolicy.h"
#include "protocol/BoundedString.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"
#include "protocol/SeqPair.h"
#include "tests/driver/support/OutputSimFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace driver::router;
using testsupport::speakerSpec;

// Asks the device itself who holds it, so the tests do not rely on the router's own account. The
// answer is -1 when nobody does, otherwise the process ID of the holder.
SInt32 hogOwner(AudioObjectID device) {
    const AudioObjectPropertyAddress a{kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeGlobal, 0};
    SInt32 pid = 0;
    UInt32 size = sizeof pid;
    EXPECT_EQ(AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &pid), 0);
    return pid;
}

// Both outputs exist before the router is built, which gives the switch tests a device to leave
// and one to reach. Each test opens the output it needs.
class OutputIO : public testsupport::OutputSimFixture {
public:
    void SetUp() override {
        speakers = add(speakerSpec("speakers", "Speakers"));
        usb = add(speakerSpec("usb", "USB DAC"));
        buildRouter();
    }
    AudioObjectID speakers = 0, usb = 0;
};

TEST_F(OutputIO, AnOpenedOutputRunsTheCallbackAndPublishesItsTimingPair) {
    ASSERT_TRUE(router->setupOutputDeviceIO(speakers));
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    EXPECT_TRUE(router->hasIOProc());
    advance(100ms);
    // At 48 kHz a 512-frame cycle lasts about 10.67 ms, so 100 ms holds nine whole cycles.
    EXPECT_GE(router->outputCallback.ioProcCallbacks.load(), 9u);
    EXPECT_EQ(router->outputCallback.activeCallbackFrames.load(), 512u);
    // Called by hand so that the stats block is up to date before the reads below.
    router->publishCounters();
    rt::SeqPairReader reader;
    rt::TimingPairSource source(*router->stats());
    const auto pair = reader.read(source);
    EXPECT_EQ(pair.outcome, rt::SeqPairReader::Outcome::Fresh);
    EXPECT_GT(pair.value.first, 0u) << "host time of the latest output cycle";
    EXPECT_GT(pair.value.second, 0u) << "sample time of that cycle";
    EXPECT_EQ(rt::load(router->stats()->outputChannelCount), 2u);

    router->teardownOutputDeviceIO();
    // The count is taken after the teardown and compared after another 100 ms, so even one late
    // callback would show.
    const auto callbacks = router->outputCallback.ioProcCallbacks.load();
    advance(100ms);
    EXPECT_EQ(router->outputCallback.ioProcCallbacks.load(), callbacks) << "no callback after the output is closed";
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), 0u);
}

// The servo acts only on a new pair, so the callback publishes it itself rather than waiting for
// the counters' publish, which comes about once a second.
TEST_F(OutputIO, TheCallbackKeepsTheBlocksTimingPairWithinFourCallbacksOfTheOutput) {
    ASSERT_TRUE(router->setupOutputDeviceIO(speakers));
    rt::SeqPairReader reader, outputReader;
    rt::TimingPairSource source(*router->stats());
    std::uint64_t lastSample = 0;
    for (int i = 0; i < 10; ++i) {
        advance(50ms);
        // Time stands still between the two reads, so the block's pair can be equal to or behind
        // the callback's own, but not ahead. The gap must stay under 4 * 512 = 2048 frames.
        const std::uint64_t sample = outputReader.read(router->outputCallback.referenceTiming).value.second;
        const auto pair = reader.read(source);
        ASSERT_EQ(pair.outcome, rt::SeqPairReader::Outcome::Fresh);
        EXPECT_GT(pair.value.second, lastSample) << "the pair moved on within 50 ms, step " << i;
        EXPECT_LE(pair.value.second, sample);
        EXPECT_LT(sample - pair.value.second, 4u * 512u) << "step " << i;
        lastSample = pair.value.second;
    }
}

// The fade state is set by hand to look like an interrupted duck, then the device is restarted.
// The restart has to leave a settle request for the render to take, because a target of 0 with
// nothing armed would stay silent.
TEST_F(OutputIO, ARestartLeavesNoDuckedOutputWithoutTheSettleThatLiftsIt) {
    ASSERT_TRUE(router->setupOutputDeviceIO(speakers));
    OutputFade& fade = router->renderState.fade;
    // What a hard resync leaves: the fade pulled to 0, the settle armed to lift it.
    fade.target.store(0.0f);
    fade.switchDuckArmed.store(true);
    ASSERT_TRUE(router->restartOutputDeviceIOForCurrentDevice());
    EXPECT_TRUE(router->renderState.fadeRequests.pending()) << "the render takes the settle";
    // Long enough for the render to run and take the request; the settle must still be armed after
    // that.
    advance(20ms);
    EXPECT_TRUE(fade.switchDuckArmed.load()) << "nothing would bring the output back from silence";
    // A restart with the output at full gain arms nothing.
    applyFadeChange(fade, switchSettleCleared().then(targetTo(1.0f)));
    ASSERT_TRUE(router->restartOutputDeviceIOForCurrentDevice());
    EXPECT_FALSE(fade.switchDuckArmed.load());
    EXPECT_EQ(fade.target.load(), 1.0f);
}

TEST_F(OutputIO, HogModeFollowsTheDriverMode) {
    struct Case {
        const char* what;
        std::uint32_t driverMode;
        // The device's hog owner is -1 when free; 4242 stands for some other process. The marker
        // -2 is replaced by the real process ID at run time, since that is not known when the
        // table is written.
        SInt32 ownerBefore;  // -2: this process
        bool opens;
        SInt32 ownerAfter;   // -2: this process
    } cases[] = {
        {"exclusive takes a free device", 1, -1, true, -2},
        {"exclusive fails on a device another process holds", 1, 4242, false, 4242},
        {"exclusive keeps its own hold", 1, -2, true, -2},
        {"shared gives up its own hold and opens", 0, -2, true, -1},
        {"shared leaves another holder alone", 0, 4242, true, 4242},
    };
    const SInt32 self = static_cast<SInt32>(getpid());
    for (const auto& c : cases) {
        // The previous router goes before the next device is added, so each case starts with a new
        // router and a device with no history.
        router.reset();
        system.faults().clear();
        // Mode and owner together make the key unique for each case, for example "hog1-1" and
        // "hog14242".
        auto spec = speakerSpec(std::string("hog") + std::to_string(c.driverMode) + std::to_string(c.ownerBefore), "Hog");
        spec.hogPid = c.ownerBefore == -2 ? self : c.ownerBefore;
        const AudioObjectID device = add(spec);
        buildRouter();
        // The mode has to be set before the open, which is where the hold is taken, refused or
        // given up. The cast is needed because settings() hands out a const view.
        const_cast<RouterSettings&>(router->settings()).driverMode = c.driverMode;
        EXPECT_EQ(router->setupOutputDeviceIO(device), c.opens) << c.what;
        // The owner is read while the output is still open, before the teardown can alter it.
        EXPECT_EQ(hogOwner(device), c.ownerAfter == -2 ? self : c.ownerAfter) << c.what;
        router->teardownOutputDeviceIO();
    }
}

TEST_F(OutputIO, AFailedStartReleasesWhatTheOpenTook) {
    // Exclusive mode makes the open take the device first, so the failing start leaves a hold to
    // undo as well as the IO proc; the owner must be back at -1.
    const_cast<RouterSettings&>(router->settings()).driverMode = 1;
    system.faults().add({.call = audioserver::Call::StartIO, .object = speakers, .status = kAudioHardwareNotRunningError});
    EXPECT_FALSE(router->setupOutputDeviceIO(speakers));
    EXPECT_FALSE(router->hasIOProc());
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), 0u);
    EXPECT_EQ(hogOwner(speakers), -1);
    EXPECT_TRUE(log.contains("QuorraToneRT: AudioDeviceStart failed err="));
}

TEST_F(OutputIO, SwitchRejectionsCountAndCarryTheirCode) {
    auto own = speakerSpec("own", "QuorraToneRT");
    const AudioObjectID ownId = add(own);
    auto silent = speakerSpec("mic", "Mic");
    // With no output buffers and one stereo input, this device exists but cannot play, which gives
    // code 2 rather than the 1 used for target 0.
    silent.outputBuffers = {};
    silent.inputBuffers = {2};
    const AudioObjectID mic = add(silent);
    struct Case {
        AudioObjectID target;
        std::uint32_t code;
    } cases[] = {{0, 1}, {mic, 2}, {ownId, 2}};  // a name with "QuorraToneRT" is not usable either
    std::uint64_t failures = 0;
    for (const auto& c : cases) {
        EXPECT_FALSE(router->switchOutputDevice(c.target, true));
        EXPECT_EQ(router->outputSwitchLastErrorCode(), c.code) << c.target;
        // Each rejected switch adds exactly one to the failure count, whatever its code.
        EXPECT_EQ(router->outputSwitchFailureCount(), ++failures);
    }
}

TEST_F(OutputIO, SwitchMovesTheOutputAndASwitchToItselfIsFree) {
    ASSERT_TRUE(router->switchOutputDevice(speakers, true));
    EXPECT_EQ(router->outputSwitchCount(), 1u);
    advance(50ms);
    ASSERT_TRUE(router->switchOutputDevice(usb, true));
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), usb);
    EXPECT_EQ(router->outputSwitchLastErrorCode(), 0u);
    EXPECT_FALSE(router->outputDevice.reconfiguring.load());
    // The number of log lines serves as a probe for work done: a switch to the running device
    // returns true, adds no line and leaves the switch count at 2.
    const auto logged = log.lines().size();
    EXPECT_TRUE(router->switchOutputDevice(usb, true));
    EXPECT_EQ(log.lines().size(), logged) << "switching to the running output does nothing";
    EXPECT_EQ(router->outputSwitchCount(), 2u);
    EXPECT_EQ(rt::readString(router->stats()->outputDeviceName), "USB DAC");
}

TEST_F(OutputIO, ATargetThatFailsTwiceRollsBackOnlyWhenAllowed) {
    for (bool allowRollback : {true, false}) {
        // Closing the output first means the switch to the speakers really opens them again in the
        // second round, instead of returning early because they are already running.
        router->teardownOutputDeviceIO();
        system.faults().clear();
        ASSERT_TRUE(router->switchOutputDevice(speakers, true));
        // Two failures are needed because a switch tries its target a second time after releasing
        // it. The fault is tied to the USB device, so a rollback can still start the speakers.
        system.faults().add({.call = audioserver::Call::StartIO, .object = usb, .status = kAudioHardwareNotRunningError,
                             .times = 2});
        EXPECT_FALSE(router->switchOutputDevice(usb, allowRollback));
        EXPECT_EQ(router->outputSwitchLastErrorCode(), 5u);
        // With rollback the speakers are running again; without it no output is open and the
        // current device is 0.
        EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), allowRollback ? speakers : 0u) << allowRollback;
        EXPECT_TRUE(log.contains(allowRollback ? "QuorraToneRT: switch rollback previous="
                                               : "QuorraToneRT: switch keeping previous output released"));
    }
}

TEST_F(OutputIO, ARetryAfterOneFailedStartSucceeds) {
    system.faults().add({.call = audioserver::Call::StartIO, .object = usb, .status = kAudioHardwareNotRunningError});
    // The single fault is used up by the first start. Rollback is off, so success can only come
    // from the retry on the target itself.
    EXPECT_TRUE(router->switchOutputDevice(usb, false));
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), usb);
    EXPECT_TRUE(log.contains("QuorraToneRT: switch target setup failed; retrying after release"));
}

TEST_F(OutputIO, ClockModesSetTheRateOnTheRightSide) {
    auto own = speakerSpec("own", "QuorraToneRT");
    // Carries the virtual device's UID, so the router takes this device for its own when it
    // applies the clock mode.
    own.uid = std::string(rt::kVirtualDeviceUID);
    own.rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    const AudioObjectID virtualId = add(own);
    auto dac = speakerSpec("dac", "DAC");
    dac.rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    dac.nominalRate = 96000;
    const AudioObjectID dacId = add(dac);

    ASSERT_TRUE(router->setupOutputDeviceIO(dacId));  // mode 0: the virtual device follows
    // Runs whatever the rate changes left due before the rates are read back.
    scheduler.runDue();
    Float64 rate = 0;
    ASSERT_TRUE(getDeviceNominalSampleRate(virtualId, &rate));
    EXPECT_EQ(rate, 96000);
    EXPECT_EQ(router->outputDevice.currentOutputNominalRate.load(), 96000);
    router->teardownOutputDeviceIO();

    auto& settings = const_cast<RouterSettings&>(router->settings());
    // The output was closed first, so the next open applies the new mode from the start. The DAC
    // then has to come down from 96000 to 44100, and the virtual device with it.
    settings.clockMode = 2;
    settings.lockedSampleRateHz = 44100;
    ASSERT_TRUE(router->setupOutputDeviceIO(dacId));  // mode 2: both at the locked rate
    scheduler.runDue();
    ASSERT_TRUE(getDeviceNominalSampleRate(dacId, &rate));
    EXPECT_EQ(rate, 44100);
    ASSERT_TRUE(getDeviceNominalSampleRate(virtualId, &rate));
    EXPECT_EQ(rate, 44100);
}

// The period is the buffer's duration in host ticks, the computation a sixth of it and the
// constraint three quarters, fractions dropped. 512 / 48000 s is 10,666,667 ns, giving 1,777,777
// and 8,000,000. In the second case 16 frames last 333,333 ns, and times 3 / 125 that is 8000
// ticks.
TEST(TimeConstraint, PeriodComputationAndConstraintFromBufferAndRate) {
    struct Case {
        std::uint32_t frames;
        double rate;
        std::uint32_t numer, denom;
        TimeConstraint expected;
    } cases[] = {
        {512, 48000, 1, 1, {10'666'667, 1'777'777, 8'000'000}},
        {16, 48000, 125, 3, {8000, 1333, 6000}},
        {1, 1e12, 1, 1, {1, 1, 1}},  // degenerate: never zero, never above the period
    };
    for (const auto& c : cases) {
        const auto t = computeTimeConstraint(c.frames, c.rate, c.numer, c.denom);
        EXPECT_EQ(t.period, c.expected.period) << c.frames;
        EXPECT_EQ(t.computation, c.expected.computation) << c.frames;
        EXPECT_EQ(t.constraint, c.expected.constraint) << c.frames;
    }
}

}  // namespace

namespace {

TEST_F(OutputIO, AnOutputOpenedWhileTheSystemSleepsWaitsForTheWake) {
    // In this test 2 stands for asleep and 0 for awake. The open still succeeds and registers the
    // callback; only the start is held back, until startOutputDeviceIOIfReady() is called after
    // the wake.
    router->outputDevice.powerState.store(2);
    ASSERT_TRUE(router->setupOutputDeviceIO(speakers));
    EXPECT_TRUE(router->hasIOProc());
    // Asks the simulated device rather than the router, since a registered callback does not show
    // whether IO is running.
    EXPECT_FALSE(system.realDevice("speakers")->ioRunning()) << "a switch or restart during sleep must not start IO";
    router->outputDevice.powerState.store(0);
    EXPECT_TRUE(router->startOutputDeviceIOIfReady());
    EXPECT_TRUE(system.realDevice("speakers")->ioRunning());
}

}  // namespace
