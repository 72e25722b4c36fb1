// Which physical output the router plays on: resolution by UID with the device appearing later,
// the persisted target across a restart, explicit against automatic rollback, a stale request
// dropped, the pauses between failed attempts, and the release while the system plays elsewhere.

#include <gtest/gtest.h>

#include <vector>

#include "audioserver/FaultInjector.h"
#include "driver/router/control/RouterControl.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::speakerSpec;

constexpr std::int64_t kMsNs = 1'000'000;

class OutputTarget : public testsupport::ControlFixture {
public:
    void SetUp() override {
        speakers = addSpeakers("speakers", "Speakers");
        auto usbSpec = speakerSpec("usb", "USB DAC");
        usbSpec.plugged = false;
        add(usbSpec);
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
    }
    void requestUid(const std::string& uid, std::uint32_t id = 0) {
        rt::writeString(stats().outputTargetUid, uid);
        rt::writeString(stats().outputTargetName, "");
        rt::store(stats().outputRequestId, id);
    }
    std::uint32_t resolveState() { return rt::load(stats().outputResolveState); }
    AudioObjectID current() const { return router->outputDevice.currentOutputDevice.load(); }
    AudioObjectID speakers = 0, virtualId = 0;
};

TEST_F(OutputTarget, ATargetByUidIsKeptWhileMissingAndTakenWhenItAppears) {
    build();
    pass();
    ASSERT_EQ(current(), speakers);

    requestUid("usb-UID");
    pass();
    EXPECT_EQ(storedString("LastOutputDeviceUID"), "usb-UID");
    EXPECT_EQ(resolveState(), 1u) << "a fallback plays while the target is searched";
    EXPECT_EQ(rt::load(stats().outputObservedRequestId), speakers);
    EXPECT_EQ(current(), speakers);
    passes(4);
    EXPECT_EQ(loggedCount("target unresolved, using fallback"), 1u) << "announced on change, not every pass";
    EXPECT_EQ(storedString("LastOutputDeviceUID"), "usb-UID") << "the missing target stays the target";

    const AudioObjectID usb = system.plug("usb");
    scheduler.runDue();
    pass();
    EXPECT_EQ(current(), usb) << "the next resolution after the device appears switches to it";
    EXPECT_EQ(resolveState(), 0u);
    EXPECT_EQ(rt::readString(stats().outputDeviceUid), "usb-UID");

    router.reset();  // the audio server restarts
    build();
    EXPECT_EQ(current(), usb) << "the persisted target is opened at set-up";
}

TEST_F(OutputTarget, AnExplicitTargetKeepsThePreviousOutputReleasedAnAutomaticOneRollsBack) {
    for (bool explicitRequest : {true, false}) {
        router.reset();
        system.faults().clear();
        system.unplug("usb");
        host.values.clear();
        if (!explicitRequest) host.values["LastOutputDeviceUID"] = std::string("usb-UID");
        build();
        pass();
        ASSERT_EQ(current(), speakers);
        const AudioObjectID usb = system.plug("usb");
        scheduler.runDue();
        system.faults().add({.call = audioserver::Call::StartIO, .object = usb, .status = kAudioHardwareNotRunningError, .times = 2});
        if (explicitRequest) requestUid("usb-UID", usb);
        pass();
        EXPECT_EQ(router->outputSwitchLastErrorCode(), 5u) << explicitRequest;
        if (explicitRequest) {
            EXPECT_EQ(current(), 0u) << "released, so that the retry can take the requested device";
            EXPECT_TRUE(log.contains("switch keeping previous output released for explicit target retry"));
        } else {
            EXPECT_EQ(current(), speakers) << "an automatic choice rolls back";
            EXPECT_TRUE(log.contains("QuorraToneRT: switch rollback previous="));
        }
        passAfter(250ms);  // the pause after one failure has passed; the faults are spent
        EXPECT_EQ(current(), usb) << explicitRequest;
    }
}

// The rate policy's cached rates were read from the previous output; taken for the new one, they
// looked like the new output's rate moving under the router, which restarted it at once and cut
// its start-up short.
TEST_F(OutputTarget, ASwitchToAnOutputAtAnotherRateOpensItOnce) {
    build();
    passAfter(600ms);  // a poll pass reads the speakers' 48 kHz
    ASSERT_EQ(current(), speakers);
    auto slowSpec = speakerSpec("slow", "Slow DAC");
    slowSpec.nominalRate = 44100;
    const AudioObjectID slow = add(slowSpec);
    scheduler.runDue();
    pass();
    const std::uint32_t opensBefore = loggedCount("setupOutputDeviceIO deviceID=");

    requestUid("slow-UID");
    pass();  // not a poll pass: the switch and the rate policy see the cached rates
    ASSERT_EQ(current(), slow);
    EXPECT_EQ(loggedCount("setupOutputDeviceIO deviceID=") - opensBefore, 1u);
    EXPECT_FALSE(log.contains("restarting IO for device"));
    EXPECT_EQ(router->outputDevice.currentOutputNominalRate.load(), 44100.0);
    passes(3);
    EXPECT_EQ(loggedCount("setupOutputDeviceIO deviceID=") - opensBefore, 1u) << "the later poll passes agree with the open";
}

// The switch empties the FIFO and forgets the latest push size until the next push. The pass
// that switched then followed the half-size rule without a push size and gave the new output
// 512 frames, twice the half of the pushes it had just been opened with: the next push set it
// back, and each change of the callback size cost the new output a drop and a miss.
TEST_F(OutputTarget, ASwitchKeepsTheNewOutputAtHalfThePushSize) {
    build();
    ASSERT_EQ(current(), speakers);
    for (int i = 0; i < 2; ++i) {  // pushes of 512 frames: render-half gives the speakers 256
        router->producer.pushCount.fetch_add(1);
        router->producer.lastPushFrames.store(512);
        passAfter(kPassInterval);
    }
    ASSERT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 256u);
    const AudioObjectID dac = add(speakerSpec("dac", "DAC"));  // opens at 512 frames
    scheduler.runDue();
    pass();

    requestUid("dac-UID");
    pass();
    ASSERT_EQ(current(), dac);
    passAfter(10ms);  // the next pass comes before the next push
    EXPECT_EQ(router->outputDevice.appliedOutputBufferFrames.load(), 256u);
    EXPECT_EQ(loggedCount("physical IO buffer applied before start target=256 applied=256 device="), 1u);
    EXPECT_FALSE(log.contains("physical IO buffer followed render-half target=512"));
    EXPECT_EQ(rt::load(stats().activeVirtualPushFrames), 512u) << "the producer's push size, not the forgotten one";
}

TEST_F(OutputTarget, AStaleRequestCarryingOnlyAnIdIsDropped) {
    host.values["LastOutputDeviceUID"] = std::string("gone-UID");
    build();
    pass();
    rt::store(stats().outputRequestId, 9999u);  // a device that no longer exists
    pass();
    EXPECT_EQ(rt::load(stats().outputRequestId), 0u);
    EXPECT_EQ(resolveState(), 3u);
    EXPECT_TRUE(log.contains("QuorraToneRT: drop stale output request id=9999 (uid/name empty)"));
    EXPECT_EQ(current(), speakers) << "the output in use is left alone";
}

TEST_F(OutputTarget, FailedAttemptsArePausedNotBefore200msThen1sThen30s) {
    auto micSpec = speakerSpec("mic", "Mic");  // found by its UID, but it cannot play
    micSpec.outputBuffers = {};
    micSpec.inputBuffers = {2};
    add(micSpec);
    build();
    pass();
    requestUid("mic-UID");
    std::vector<std::int64_t> attempts;
    std::vector<std::int64_t> steps;
    while (attempts.size() < 11 && now() < 60'000 * kMsNs) {
        const std::int64_t step = attempts.size() < 10 ? 50 * kMsNs : 500 * kMsNs;
        passAfter(std::chrono::nanoseconds(step));
        if (loggedCount("QuorraToneRT: switch attempt") > attempts.size()) {
            attempts.push_back(now());
            steps.push_back(step);
        }
    }
    ASSERT_EQ(attempts.size(), 11u);
    const std::int64_t pauses[] = {200, 200, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 30'000};
    for (std::size_t k = 1; k < attempts.size(); ++k) {
        const std::int64_t gap = attempts[k] - attempts[k - 1];
        EXPECT_GE(gap, pauses[k - 1] * kMsNs) << "attempt " << k + 1 << " came too early";
        EXPECT_LT(gap, pauses[k - 1] * kMsNs + steps[k]) << "attempt " << k + 1 << " came late";
    }
    EXPECT_EQ(resolveState(), 3u) << "the eleventh failure in a row";
    passAfter(50ms);
    EXPECT_EQ(resolveState(), 1u) << "a later pass that still needs the switch";
    EXPECT_EQ(current(), speakers);
}

TEST_F(OutputTarget, TheOutputIsReleasedWhileTheSystemPlaysElsewhereAndChosenAgainAfter) {
    const AudioObjectID other = addSpeakers("other", "Other");
    setDefaultOutput(other);
    build();
    EXPECT_EQ(current(), 0u);
    EXPECT_TRUE(log.contains("setup deferred physical output; default output is not QuorraToneRT"));
    passes(2);
    EXPECT_EQ(current(), 0u);

    setDefaultOutput(virtualId);
    pass();
    EXPECT_EQ(current(), speakers) << "no request and no target: the system's choice";
    EXPECT_EQ(resolveState(), 0u);

    setDefaultOutput(other);
    pass();
    EXPECT_EQ(current(), 0u);
    EXPECT_TRUE(log.contains("releasing physical output; default output is not QuorraToneRT"));
    EXPECT_FALSE(router->hasIOProc());
}

}  // namespace
