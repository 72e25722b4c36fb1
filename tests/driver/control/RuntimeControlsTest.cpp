// The runtime-controls pass against the simulated system: the heartbeat gate, one-shot requests,
// settings persisted only when they change, the order of the one-time storage load, the reset
// acknowledgement, sleep and wake, the physical buffer follow and the rate policy per clock mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "audioserver/FaultInjector.h"
#include "driver/router/output/RatePolicy.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace driver::router;
using testsupport::speakerSpec;
using U32 = std::uint32_t;

// Gives the tests one real output and the virtual device. With the virtual device as the default
// output, a router built here opens the speakers.
class RuntimeControls : public testsupport::ControlFixture {
public:
    // The router is not built here, so a test can first fill the storage, add devices or move the
    // default output, and then see what set-up makes of it.
    void SetUp() override {
        auto spec = speakerSpec("speakers", "Speakers");
        // Each range has equal ends, so the device offers three single rates and nothing between
        // them. The rate policy rows depend on this: 50000 is refused as it stands, and the
        // nearest rate to 90000 is 96000.
        spec.rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
        speakers = add(spec);
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
    }
    // Counts the writes themselves, so storing the same value again on a later pass shows up,
    // which the stored value alone would hide.
    std::size_t writesOf(const std::string& key) const {
        return static_cast<std::size_t>(std::count(host.writeOrder.begin(), host.writeOrder.end(), key));
    }
    // Asks the simulated device and not the router's cached rates, so the tests see what was
    // really set. A failed read is reported by the EXPECT and returns 0, since an ASSERT can't be
    // used in a function that returns a value.
    Float64 rateOf(AudioObjectID device) const {
        Float64 rate = 0;
        EXPECT_TRUE(getDeviceNominalSampleRate(device, &rate));
        return rate;
    }
    AudioObjectID speakers = 0, virtualId = 0;
};

// The rows run in order on one router, and the log counts rely on it: the state goes on, on, off,
// on, off, off. The third and fifth rows each log a timeout, the first and fourth a restore, and
// the last changes nothing.
TEST_F(RuntimeControls, TheHeartbeatGatesMetersAndSpectrum) {
    build();
    struct Case {
        const char* what;
        std::int64_t age;  // ms; negative: dated in the future
        U32 active;
        bool enabled;
    } cases[] = {
        {"fresh", 0, 1, true},
        {"1500 ms old", 1500, 1, true},
        {"1501 ms old", 1501, 1, false},
        {"back to fresh", 10, 1, true},
        {"dated in the future", -1, 1, false},
        {"fresh but the panel is not active", 0, 0, false},
    };
    for (const auto& c : cases) {
        // The timestamp is rebuilt for every row from the simulated wall clock. An age of -1
        // therefore puts it one millisecond ahead.
        rt::store(stats().uiHeartbeatMs, static_cast<std::uint64_t>(clock.wallMillis() - c.age));
        rt::store(stats().uiProcessActive, c.active);
        pass();
        EXPECT_EQ(router->pipeline.meter().isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(router->analyzer->isAnalysisEnabled(), c.enabled) << c.what;
    }
    EXPECT_EQ(loggedCount("UI heartbeat timed out, disabling VU/FFT"), 2u) << "once per change, not per pass";
    EXPECT_EQ(loggedCount("UI heartbeat restored, enabling VU/FFT"), 2u);
}

// A request is a sequence number that differs from the acknowledged one. Serving it folds 700 into
// the 512 period, giving 188, and takes the shorter way from phase 500, which is 200 forward. The
// pass then sets the acknowledgement to the sequence, which ends the request.
TEST_F(RuntimeControls, APhaseTargetRequestIsServedOnce) {
    build();
    rt::store(stats().callbackPhaseValid, 1u);
    rt::store(stats().callbackPhaseSamples, 500.0);
    rt::store(stats().callbackPhasePeriodSamples, 512.0);
    rt::store(stats().phaseTargetFrames, 700u);
    rt::store(stats().phaseTargetApplyRequestSeq, 1u);
    pass();
    EXPECT_EQ(rt::load(stats().phaseTargetApplyAck), 1u);
    EXPECT_EQ(rt::load(stats().callbackPhaseTargetFrames), 188u);
    EXPECT_EQ(rt::load(stats().phaseTargetLastDeltaFrames), 200);
    EXPECT_EQ(rt::load(stats().callbackPhaseTargetErrorFrames), 200);

    rt::store(stats().callbackPhaseTargetErrorFrames, 0);  // the servo works the error off
    // The phase is moved as well, so that a second serving would give itself away: from 100 it
    // would write an error of 88 over the 0.
    rt::store(stats().callbackPhaseSamples, 100.0);
    passes(2);
    EXPECT_EQ(rt::load(stats().callbackPhaseTargetErrorFrames), 0) << "an unchanged sequence asks for nothing";
}

// The rows share one router and one storage, and writesOf counts from the start of the test. A key
// written during an earlier row would therefore also fail its own row.
TEST_F(RuntimeControls, ChangedSettingsArePersistedOnceWithOneNotice) {
    build();
    pass();  // the one-time load re-seeds the block from storage
    struct Case {
        const char* what;
        U32 RTDirectStats::*field;
        U32 request;
        const char* key;
        // Storage receives the sanitised value and not the raw request: 40 is stored as 32, 8 as
        // 16 and 5 as 4.
        std::int64_t stored;
        const char* notice;  // null: none
    } cases[] = {
        {"conceal threshold", &RTDirectStats::concealSlidingThresholdFrames, 300, "ConcealSlidingThresholdFrames", 300,
         "conceal sliding threshold updated: 300"},
        {"cap auto lead, capped", &RTDirectStats::capAutoLeadMaxFrames, 40, "CapAutoLeadMaxFrames", 32, "cap auto lead max updated: 32"},
        {"output buffer request", &RTDirectStats::outputBufferFramesTarget, 8, "OutputBufferFrames", 16,
         "output buffer request updated: 16"},
        {"channel base", &RTDirectStats::outputChannelBase, 5, "OutputChannelBase", 4, "output channel base updated: 4"},
        {"render-only buffer", &RTDirectStats::renderOnlyOutputBufferFramesTarget, 256, "RenderOnlyOutputBufferFrames", 256,
         "render-only output buffer request updated: 256"},
        {"instant sync", &RTDirectStats::instantSyncRequest, 2, "InstantSync", 2, "instantSync updated to 2"},
        {"idle timeout", &RTDirectStats::idleTimeout, 30, "IdleTimeout", 30, nullptr},
        {"clock path", &RTDirectStats::clockPathRequest, 0, "ClockPath", 0, nullptr},
        {"latency strategy", &RTDirectStats::latencyStrategy, 64, "LatencyStrategy", 64, "capacity update requested: Driver=8, UI=64"},
        {"optimizer modules", &RTDirectStats::optimizerModules, 3, "OptimizerModules", 3, nullptr},
    };
    for (const auto& c : cases) {
        rt::store(stats().*c.field, c.request);
        // The first pass takes the change over. The other three must find the setting equal to the
        // request and write nothing.
        passes(4);
        std::int64_t value = -1;
        EXPECT_TRUE(stored(c.key, &value)) << c.what;
        EXPECT_EQ(value, c.stored) << c.what;
        EXPECT_EQ(writesOf(c.key), 1u) << c.what << ": written once, not on every pass";
        if (c.notice) {
            EXPECT_EQ(loggedCount(c.notice), 1u) << c.what;
        }
    }
    EXPECT_EQ(router->outputDevice.outputChannelBaseApplied.load(), 4u) << "the output callback plays at the new pair";
    EXPECT_EQ(rt::load(stats().observedPowerSavingEnabled), 1u);

    // Gains are stored as whole hundredths of a decibel, one key per band: 0.5 becomes 50, and 40
    // is clamped to 12 and becomes 1200.
    rt::store(stats().optimizerEqGainDb[2], 0.5f);
    rt::store(stats().optimizerEqGainDb[3], 40.0f);  // out of range: clamped before use
    passes(3);
    std::int64_t raw = 0;
    ASSERT_TRUE(stored("OptimizerEqGain_2", &raw));
    EXPECT_EQ(raw, 50);
    ASSERT_TRUE(stored("OptimizerEqGain_3", &raw));
    EXPECT_EQ(raw, 1200);
    EXPECT_EQ(writesOf("OptimizerEqGain_2"), 1u);
    EXPECT_FLOAT_EQ(router->pipeline.eq().bandGainDb(3), 12.0f);
}

// All requests must be served within a single pass, and the write order must come from that pass.
// The table lists them in another order than the expected one, so the order of the stores can't
// pass for it.
TEST_F(RuntimeControls, RequestsChangedTogetherArePersistedInThePassOrder) {
    build();
    pass();
    // Drops whatever set-up and the first pass wrote, so that the exact comparison below sees this
    // one pass.
    host.writeOrder.clear();
    const std::pair<U32 RTDirectStats::*, U32> requests[] = {
        {&RTDirectStats::outputChannelBase, 2},     {&RTDirectStats::renderOnlyOutputBufferFramesTarget, 128},
        {&RTDirectStats::capAutoLeadMaxFrames, 20}, {&RTDirectStats::concealSlidingThresholdFrames, 300},
        {&RTDirectStats::latencyStrategy, 64},      {&RTDirectStats::optimizerModules, 3},
        {&RTDirectStats::idleTimeout, 30},          {&RTDirectStats::instantSyncRequest, 2},
        {&RTDirectStats::mirrorHardwareLatency, 1}, {&RTDirectStats::rateFallbackPolicy, 1},
        {&RTDirectStats::fixedCursorLatencyFrames, 64}, {&RTDirectStats::reportedSafetyOffsetMode, 1},
        {&RTDirectStats::virtualSafetyOverrideFrames, 50}, {&RTDirectStats::pllTuningEnabled, 1},
        {&RTDirectStats::outputSwitchLockHoldMsRequest, 300}, {&RTDirectStats::lockStableHoldMsRequest, 700},
        {&RTDirectStats::pllPhaseEnabledRequest, 1}, {&RTDirectStats::pllEnabledRequest, 1},
        {&RTDirectStats::clockPathRequest, 0},      {&RTDirectStats::routerModeRequest, 2},
    };
    for (const auto& [field, value] : requests) rt::store(stats().*field, value);
    rt::store(stats().reportedSafetyOffsetFrames, -20);
    rt::store(stats().pllStrengthMultiplierRequest, 2.0);
    // Tuning values and equalizer gains are compared one by one: changing index 3 writes PllTune_3
    // and none of its neighbours.
    rt::store(stats().pllTuningParams[3], 1e-5);
    rt::store(stats().optimizerEqGainDb[1], 2.0f);
    pass();
    // PhaseOnlyOverlapFrames was not requested here; it is written along with the router mode.
    // Comparing the whole list also catches a key that is missing, extra or written twice.
    const std::vector<std::string> expected = {
        "ClockPath", "PllEnabled", "PllPhaseEnabled", "PllStrengthMultiplier", "LockStableHoldMs",
        "OutputSwitchLockHoldMs", "PllTuningEnabled", "PllTune_3", "VirtualSafetyFrames", "ReportedSafetyOffsetMode",
        "ReportedSafetyOffsetFrames", "FixedCursorLatencyFrames", "RateFallbackPolicy", "MirrorLatency", "InstantSync",
        "IdleTimeout", "OptimizerModules", "OptimizerEqGain_1", "LatencyStrategy", "ConcealSlidingThresholdFrames",
        "CapAutoLeadMaxFrames", "OutputChannelBase", "RenderOnlyOutputBufferFrames", "RouterMode", "PhaseOnlyOverlapFrames"};
    EXPECT_EQ(host.writeOrder, expected);
    EXPECT_EQ(loggedCount("QuorraToneRT: instantSync updated to 2"), 1u);
    EXPECT_EQ(loggedCount("QuorraToneRT: cap auto lead max updated: 20"), 1u);
    EXPECT_EQ(loggedCount("QuorraToneRT: output channel base updated: 2"), 1u);
}

TEST_F(RuntimeControls, APendingClockModeIsPersistedOnceWhileItWaits) {
    // With the system playing elsewhere the clock mode in use does not take the request, which
    // must not rewrite storage on every pass.
    const AudioObjectID other = addSpeakers("other", "Other");
    // Set before the build, so the router comes up without a physical output and the clock mode
    // request has to wait.
    setDefaultOutput(other);
    build();
    pass();
    rt::store(stats().clockMode, 2u);
    // On all six passes the request is 2 while the mode in use is 0. A rule that compared these
    // two to decide on a write would store the mode six times.
    passes(6);
    EXPECT_EQ(writesOf("ClockMode"), 1u);
    EXPECT_EQ(router->settings().clockMode, 0u);
    // Once the virtual device is the default again, the waiting request takes effect, and taking
    // it into use must not write the key again.
    setDefaultOutput(virtualId);
    passes(2);
    EXPECT_EQ(router->settings().clockMode, 2u);
    EXPECT_EQ(writesOf("ClockMode"), 1u);
}

// The block starts out with construction defaults. If they were compared with the stored settings
// before the load, they would look like new requests and overwrite what the user had saved. So the
// load has to come first, however late storage becomes ready.
TEST_F(RuntimeControls, StoredSettingsAreLoadedBeforeAnyRequestIsCompared) {
    host.values["IdleTimeout"] = std::int64_t{30};
    host.values["ClockMode"] = std::int64_t{2};
    host.values["OutputChannelBase"] = std::int64_t{6};
    host.values["LatencyStrategy"] = std::int64_t{128};
    build(/*storageReady=*/false);
    passes(2);  // storage not ready: the construction defaults stay in use
    EXPECT_EQ(router->settings().idleTimeout, 0u);

    makeStorageReady();
    // The second pass matters: it compares the freshly loaded settings with the block, and a block
    // that was not refreshed would cause writes here.
    passes(2);
    EXPECT_EQ(router->settings().idleTimeout, 30u);
    EXPECT_EQ(router->settings().outputChannelBase, 6u);
    EXPECT_EQ(router->settings().clockMode, 2u);
    EXPECT_EQ(rt::load(stats().idleTimeout), 30u) << "the block shows the loaded values";
    for (const char* key : {"IdleTimeout", "ClockMode", "OutputChannelBase", "LatencyStrategy"})
        EXPECT_EQ(writesOf(key), 0u) << key << " was overwritten with a construction default";
    std::int64_t value = 0;
    ASSERT_TRUE(stored("ClockMode", &value));
    EXPECT_EQ(value, 2);
}

TEST_F(RuntimeControls, DefaultsAreAcknowledgedOnlyOnceTheyReachedStorage) {
    build(/*storageReady=*/false);
    // A value away from the default, so that the 0 found in storage below shows that the defaults
    // were persisted and not the current request.
    rt::store(stats().outputChannelBase, 8u);
    rt::store(stats().persistDefaultsRequestSeq, 1u);
    // The request stays pending on all four passes, but the missing storage is logged once.
    passes(4);
    EXPECT_EQ(rt::load(stats().persistDefaultsAck), 0u) << "nothing was persisted, so nothing is acknowledged";
    EXPECT_EQ(loggedCount("default persist requested but driver storage is unavailable"), 1u);

    // No new request is made: the sequence still differs from the acknowledgement, so the first
    // pass with storage serves it.
    makeStorageReady();
    pass();
    EXPECT_EQ(rt::load(stats().persistDefaultsAck), 1u);
    std::int64_t value = -1;
    ASSERT_TRUE(stored("OutputChannelBase", &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(stored("LockedSampleRateHz", &value));
    EXPECT_EQ(value, 48000);
    passes(3);
    EXPECT_EQ(writesOf("ClockMode"), 1u) << "an acknowledged request is not served again";
    EXPECT_EQ(loggedCount("runtime defaults persisted"), 1u);
}

// Requests and states use different numbers: request 1 asks for sleep and leads to state 2,
// request 0 asks for running, which is state 0. The reset generation shows whether a transition
// really ran: it goes up by one on falling asleep and must not move when the request matches the
// present state.
TEST_F(RuntimeControls, SleepWhileSleepingAndWakeWhileRunningDoNothing) {
    build();
    pass();
    const auto logged = log.lines().size();
    const U32 generation = rt::load(stats().resetGeneration);
    rt::store(stats().powerStateRequest, 0u);  // wake while running
    passes(2);
    EXPECT_EQ(router->outputDevice.powerState.load(), 0u);
    EXPECT_EQ(rt::load(stats().resetGeneration), generation);

    rt::store(stats().powerStateRequest, 1u);
    pass();
    EXPECT_EQ(router->outputDevice.powerState.load(), 2u);
    const U32 asleep = rt::load(stats().resetGeneration);
    EXPECT_EQ(asleep, generation + 1);
    passes(3);  // sleep while sleeping
    EXPECT_EQ(rt::load(stats().resetGeneration), asleep);
    EXPECT_EQ(loggedCount("entering system sleep state"), 1u);
    EXPECT_GT(log.lines().size(), logged);
}

// Counts the callbacks of the simulated device, so it proves that the device itself stops and
// starts and not just the router's state.
TEST_F(RuntimeControls, SleepStopsTheRealOutputAndWakeStartsItAgain) {
    build();
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    passAfter(100ms);
    const auto before = router->outputCallback.ioProcCallbacks.load();
    // Without this the later check would pass for an output that had never played.
    EXPECT_GT(before, 0u);

    rt::store(stats().powerStateRequest, 1u);
    passAfter(10ms);
    const auto asleep = router->outputCallback.ioProcCallbacks.load();
    scheduler.advance(200ms);
    EXPECT_EQ(router->outputCallback.ioProcCallbacks.load(), asleep) << "no callbacks while the system sleeps";
    EXPECT_TRUE(router->hasIOProc()) << "the IOProc stays registered";
    // Publishes the router's state to the block, which is where the next line reads it.
    router->publishCounters();
    EXPECT_EQ(rt::load(stats().powerState), 2u);

    rt::store(stats().powerStateRequest, 0u);
    pass();
    EXPECT_EQ(router->outputDevice.powerState.load(), 0u);
    scheduler.advance(100ms);
    // 100 ms at 48 kHz is 4800 frames, about nine callbacks of 512 frames, so asking for more than
    // five leaves room for the start.
    EXPECT_GT(router->outputCallback.ioProcCallbacks.load(), asleep + 5) << "the output plays again";
    EXPECT_TRUE(log.contains("QuorraToneRT: resuming from system sleep"));
    EXPECT_FALSE(log.contains("AudioDeviceStart failed on system resume"));
}

TEST_F(RuntimeControls, TheBufferFollowDoesNotInsistOnATargetTheDeviceClamps) {
    auto spec = speakerSpec("small", "Small");
    // Half of the 1024-frame pushes is 512, which this device can't take and cuts to 256.
    spec.bufferFrameMax = 256;
    // The stored target makes the router open this device at set-up instead of the speakers.
    host.values["LastOutputDeviceUID"] = std::string("small-UID");
    const AudioObjectID small = add(spec);
    build();
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), small);
    for (int i = 0; i < 4; ++i) {  // pushes of 1024 frames keep coming: render-half asks for 512
        // Stands in for the producer: the higher count marks a new push, and the next line gives
        // its size.
        router->producer.pushCount.fetch_add(1);
        router->producer.lastPushFrames.store(1024);
        passAfter(kPassInterval);
    }
    EXPECT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 256u);
    // One entry over four passes shows that the follow remembers the target it asked for.
    // Comparing 512 with the applied 256 would set the buffer again on every pass.
    EXPECT_EQ(loggedCount("physical IO buffer followed render-half target=512 applied=256"), 1u);
    EXPECT_FALSE(log.contains("failed to set physical IO buffer"));
}

// Clock mode 0 makes the virtual device follow the output, 1 makes the output follow the virtual
// device, and 2 holds both at a locked rate. Error code 1 stands for a request out of range, 2 for
// a failed set on the virtual device and 3 for one on the output.
TEST_F(RuntimeControls, RatePolicyPerClockMode) {
    struct Case {
        const char* what;
        U32 clockMode;
        // With policy 1 the request is resolved to the nearest listed rate before it is set: 45000
        // becomes 44100 and 768000, the highest value accepted, becomes 96000. With policy 0 the
        // rate goes to the device unchanged, so 50000 fails there with code 3.
        U32 policy;               // rate fallback: 0 exact, 1 nearest
        std::int64_t lockedRate;  // stored "LockedSampleRateHz"; -1 none
        double outputRate;        // before the router is built
        double virtualRate;       // after it is built (someone else sets it)
        U32 request;
        bool failOutputSet, failVirtualSet;
        double expectOutput, expectVirtual;
        // A request is normally cleared to 0 whether it succeeds or fails. The exception is 5000
        // in locked mode, which stays in the block and counts as neither.
        U32 successes, failures, code, requestAfter;
        std::int64_t expectLocked;  // -1: not written
    } cases[] = {
        {"follow output: the virtual device follows", 0, 0, -1, 44100, 48000, 0, false, false, 44100, 44100, 1, 0, 0, 0, -1},
        {"follow output: a request sets both", 0, 0, -1, 48000, 48000, 96000, false, false, 96000, 96000, 1, 0, 0, 0, -1},
        {"follow output: the output refuses", 0, 0, -1, 48000, 48000, 96000, true, false, 48000, 48000, 0, 1, 3, 0, -1},
        {"follow output: 5000 is not a request", 0, 0, -1, 48000, 48000, 5000, false, false, 48000, 48000, 0, 1, 1, 0, -1},
        {"follow output: exact, an unlisted rate fails at the output", 0, 0, -1, 48000, 48000, 50000, false, false, 48000, 48000, 0, 1, 3, 0, -1},
        {"follow output: nearest resolves an unlisted rate", 0, 1, -1, 48000, 48000, 90000, false, false, 96000, 96000, 1, 0, 0, 0, -1},
        {"follow output: 768000 is still a request", 0, 1, -1, 48000, 48000, 768000, false, false, 96000, 96000, 1, 0, 0, 0, -1},
        {"follow output: above 768000 is refused", 0, 1, -1, 48000, 48000, 768001, false, false, 48000, 48000, 0, 1, 1, 0, -1},
        {"follow virtual: the output follows", 1, 0, -1, 48000, 96000, 0, false, false, 96000, 96000, 1, 0, 0, 0, -1},
        {"follow virtual: the virtual set fails", 1, 0, -1, 48000, 48000, 44100, false, true, 44100, 48000, 0, 1, 2, 0, -1},
        {"follow virtual: nearest resolves an unlisted rate", 1, 1, -1, 48000, 48000, 45000, false, false, 44100, 44100, 1, 0, 0, 0, -1},
        {"locked at 0 takes the virtual rate", 2, 0, -1, 48000, 44100, 0, false, false, 44100, 44100, 1, 0, 0, 0, 44100},
        {"locked: a request becomes the locked rate", 2, 0, 48000, 48000, 48000, 96000, false, false, 96000, 96000, 1, 0, 0, 0, 96000},
        {"locked: 5000 is left alone", 2, 0, 48000, 48000, 48000, 5000, false, false, 48000, 48000, 0, 0, 0, 5000, -1},
        {"locked: nearest locks to the resolved rate", 2, 1, 48000, 48000, 48000, 50000, false, false, 48000, 48000, 0, 0, 0, 0, 48000},
        {"locked: above 768000 is refused and not persisted", 2, 1, 48000, 48000, 48000, 900000, false, false, 48000, 48000, 0, 1, 1, 0, -1},
    };
    for (const auto& c : cases) {
        // The old router goes first, so that it can't react to the rate changes and the cleared
        // storage that prepare the next row.
        router.reset();
        system.faults().clear();
        host.values.clear();
        host.writeOrder.clear();
        system.changeRate("speakers", c.outputRate);
        // Both devices start at the same rate, so opening the output finds nothing to reconcile.
        // The row's own virtual rate is set after the build.
        system.changeRate("virtual", c.outputRate);
        host.values["ClockMode"] = std::int64_t{c.clockMode};
        host.values["RateFallbackPolicy"] = std::int64_t{c.policy};
        if (c.lockedRate >= 0) host.values["LockedSampleRateHz"] = c.lockedRate;
        build();
        ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), speakers) << c.what;
        pass();  // loads storage and settles what the open left
        // Without a stored value the lock would start at its default of 48000. The "locked at 0"
        // row needs a real 0, so that the lock takes the virtual device's 44100.
        if (c.lockedRate < 0) const_cast<RouterSettings&>(router->settings()).lockedSampleRateHz = 0;  // none chosen yet
        system.changeRate("virtual", c.virtualRate);
        scheduler.runDue();
        // Forget the writes made while settling, so that a row expecting no write of the locked
        // rate judges the request alone.
        host.writeOrder.clear();
        // The counters may already have moved during set-up, so the checks below use the
        // difference from here.
        const U32 successes = router->outputDevice.rateSwitchSuccesses.load(), failures = router->outputDevice.rateSwitchFailures.load();
        // The output refuses for the whole row, so a retry can't succeed either and both devices
        // must stay at 48000.
        if (c.failOutputSet)
            system.faults().add({.call = audioserver::Call::SetPropertyData, .object = speakers,
                                 .selector = kAudioDevicePropertyNominalSampleRate, .times = audioserver::FaultRule::kForever});
        // In follow-virtual mode the output is not taken back when this set fails: the row ends
        // with the output at 44100 and the virtual device at 48000.
        if (c.failVirtualSet)
            system.faults().add({.call = audioserver::Call::SetPropertyData, .object = virtualId,
                                 .selector = kAudioDevicePropertyNominalSampleRate});
        rt::store(stats().sampleRateRequestHz, c.request);
        passAfter(600ms);  // a poll pass
        scheduler.runDue();
        EXPECT_EQ(rateOf(speakers), c.expectOutput) << c.what;
        EXPECT_EQ(rateOf(virtualId), c.expectVirtual) << c.what;
        EXPECT_EQ(router->outputDevice.rateSwitchSuccesses.load() - successes, c.successes) << c.what;
        EXPECT_EQ(router->outputDevice.rateSwitchFailures.load() - failures, c.failures) << c.what;
        // The code belongs to the last attempt and is not a difference, so it is compared only in
        // rows that count one.
        if (c.successes + c.failures > 0) {
            EXPECT_EQ(router->outputDevice.rateLastErrorCode.load(), c.code) << c.what;
        }
        EXPECT_EQ(rt::load(stats().sampleRateRequestHz), c.requestAfter) << c.what;
        std::int64_t locked = -1;
        if (c.expectLocked >= 0) {
            EXPECT_TRUE(stored("LockedSampleRateHz", &locked)) << c.what;
            EXPECT_EQ(locked, c.expectLocked) << c.what;
        } else {
            EXPECT_EQ(writesOf("LockedSampleRateHz"), 0u) << c.what;
        }
    }
}

}  // namespace
