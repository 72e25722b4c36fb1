// The device queries and a switch request against the audio server's device model, loaded from
// the shipped default scenario, rather than a scripted backend.

#include <string>
#include <vector>

#include "app/engine/EngineClient.h"
#include "audioserver/AudioSystem.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"

namespace {

// The backend is installed while the system is still empty, and SetUp() then loads the scenario
// into it. A fatal failure in SetUp() keeps the test body from running, so the tests can rely on
// both device IDs being nonzero.
class DeviceModelTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        system_.loadScenario(parsed.scenario);
        // The system hands out the object IDs, so they are looked up by the scenario's own keys
        // and not written into the test. 0 means that the key has no device.
        speakers_ = system_.deviceId("speakers");
        usb_ = system_.deviceId("usb");
        ASSERT_NE(speakers_, 0u);
        ASSERT_NE(usb_, 0u);
    }

    audioserver::AudioSystem system_;
    // Built from system_, which must therefore be declared above it and outlive it.
    coreaudio::ScopedBackend backend_{system_};
    AudioObjectID speakers_ = 0;
    AudioObjectID usb_ = 0;
};

TEST_F(DeviceModelTest, ListsTheScenariosOutputDevices) {
    const auto listed = GetOutputDevices(false, false);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, speakers_);
    EXPECT_EQ(listed[0].name, "Built-in Speakers");
    EXPECT_EQ(listed[0].uid, "QuorraSim:BuiltInSpeakers");
    EXPECT_EQ(listed[1].id, usb_);
    EXPECT_EQ(listed[1].name, "USB Audio Interface");
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), speakers_);
    // The scenario has no device of the engine's own, so the search ends in 0, the value for none.
    EXPECT_EQ(FindRTVirtualAudioDevice(), 0u);
}

TEST_F(DeviceModelTest, ReadsChannelsRatesAndTiming) {
    EXPECT_EQ(GetOutputChannels(usb_), 4u);  // two stereo buffers
    EXPECT_EQ(GetOutputChannels(speakers_), 2u);
    EXPECT_EQ(GetDeviceNominalSampleRate(usb_), 44100.0);
    EXPECT_EQ(GetAvailableNominalSampleRates(usb_), (std::vector<UInt32>{44100, 48000, 88200, 96000, 176400, 192000}));
    EXPECT_EQ(GetDeviceLatencyFrames(speakers_), 24u);
    EXPECT_EQ(GetDeviceSafetyOffsetFrames(speakers_), 16u);
}

TEST_F(DeviceModelTest, SwitchRequestNamesTheDeviceUntilItIsUnplugged) {
    // Provides the block that the request is written to, so it must exist before the first call.
    enginetest::PluginSide plugin;
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(usb_));
    EXPECT_EQ(rt::load(plugin.stats().outputRequestId), usb_);
    EXPECT_EQ(rt::readString(plugin.stats().outputTargetName), "USB Audio Interface");
    EXPECT_EQ(rt::readString(plugin.stats().outputTargetUid), "QuorraSim:USBInterface4x4");

    // With the device gone, a request fails by ID and by UID alike.
    ASSERT_TRUE(system_.unplug("usb"));
    EXPECT_FALSE(QuorraToneRTSetOutputDeviceID(usb_));
    EXPECT_FALSE(QuorraToneRTSetOutputDeviceUID("QuorraSim:USBInterface4x4"));
    // Plugging in again creates a new object under the same UID. The old ID is of no more use,
    // while the UID leads to the new one, and the request must carry that new ID.
    const AudioObjectID replugged = system_.plug("usb");
    ASSERT_NE(replugged, usb_);  // a new object
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID("QuorraSim:USBInterface4x4"));
    EXPECT_EQ(rt::load(plugin.stats().outputRequestId), replugged);
}

}  // namespace
