// The virtual device's volume and mute as the output gain follows them: a client's change through
// the proxy applies at once and its notice echo is not polled; a real notice is; the device is
// polled every 10 s (30 s while the push stream is stale); bad values never reach the gain.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;

class VolumeFollow : public testsupport::ControlFixture {
public:
    void SetUp() override {
        speakers = addSpeakers("speakers", "Speakers");
        virtualId = addVolumeVirtual();
        setDefaultOutput(virtualId);
        build();
        pass();
    }
    // A client sets the virtual device's volume through the hardware interface.
    void clientSetsVolume(float v) {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(virtualId, &a, 0, nullptr, sizeof v, &v), 0);
        scheduler.runDue();  // its notice reaches the router's listener
    }
    float gain() const { return router->gainPath.targetGain(); }
    AudioObjectID speakers = 0, virtualId = 0;
};

TEST_F(VolumeFollow, AProxyChangeAppliesAtOnceAndItsEchoIsNotPolled) {
    ASSERT_EQ(router->control.listeners.listenedVirtualDevice, virtualId);
    router->setProxyVolume(0.25f);
    EXPECT_FLOAT_EQ(gain(), 0.25f) << "without waiting for a pass";

    // The notice that follows within 250 ms is the echo; the device happens to hold another value
    // here, which a poll would pick up.
    clientSetsVolume(0.9f);
    pass();
    EXPECT_FLOAT_EQ(router->control.volume.virtualVolume.load(), 0.25f);
    EXPECT_FLOAT_EQ(gain(), 0.25f);

    scheduler.advance(300ms);
    clientSetsVolume(0.6f);  // a change of its own, later
    pass();
    EXPECT_FLOAT_EQ(router->control.volume.virtualVolume.load(), 0.6f);
    EXPECT_FLOAT_EQ(gain(), 0.6f);
}

TEST_F(VolumeFollow, ProxyValuesAreBoundedAndNaNKeepsTheVolume) {
    struct Case {
        const char* what;
        float volume;
        bool mute;
        float gain;
    } cases[] = {
        {"in range", 0.5f, false, 0.5f},
        {"not a number keeps 0.5", std::nanf(""), false, 0.5f},
        {"above 1", 1.7f, false, 1.0f},
        {"below 0", -0.2f, false, 0.0f},
        {"infinite", std::numeric_limits<float>::infinity(), false, 1.0f},
        {"muted", 0.8f, true, 0.0f},
    };
    for (const auto& c : cases) {
        router->setProxyMute(c.mute);
        router->setProxyVolume(c.volume);
        EXPECT_FLOAT_EQ(gain(), c.gain) << c.what;
        pass();
        EXPECT_FLOAT_EQ(gain(), c.gain) << c.what << ", after a pass";
    }
}

TEST_F(VolumeFollow, TheDeviceIsPolledEvery10sOr30sWhileThePushStreamIsStale) {
    struct Case {
        bool pushing;
        std::chrono::seconds interval;
    } cases[] = {{true, 10s}, {false, 30s}};
    for (const auto& c : cases) {
        const auto step = 500ms;
        const auto passWithPushes = [&] {
            if (c.pushing) router->producer.pushCount.fetch_add(1);
            passAfter(step);
        };
        for (int i = 0; i < 3; ++i) passWithPushes();  // pushes resuming poll at once; a stale stream settles
        const std::int64_t lastPoll = router->control.volume.lastVolumePoll;
        ASSERT_NE(lastPoll, driver::router::kControlUnsetTime);
        const float before = router->control.volume.virtualVolume.load();
        const float quiet = before > 0.5f ? 0.3f : 0.7f;
        volumeDevice->setVolumeQuietly(quiet);  // no notice
        const std::int64_t due = lastPoll + std::chrono::nanoseconds(c.interval).count();
        while (now() + std::chrono::nanoseconds(step).count() < due) passWithPushes();
        EXPECT_FLOAT_EQ(router->control.volume.virtualVolume.load(), before) << c.interval.count() << " s: too early";
        passWithPushes();
        EXPECT_FLOAT_EQ(router->control.volume.virtualVolume.load(), quiet) << c.interval.count() << " s";
    }
}

}  // namespace
