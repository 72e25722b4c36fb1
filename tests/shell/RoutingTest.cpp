// The routing policy against the real plug-in: the plug-in road, the forwarder road, the start-up
// lock, re-plugging, and the volume mirror.

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "tests/shell/support/ShellSim.h"

namespace shelltest {
namespace {

// Each test begins with the plug-in booted, the app launched and nine seconds of machine time gone
// by, and with an empty log, so that the counts of log lines cover the test's own actions. Tests
// drive the app through its delegate and read the outcome from the log, the stored defaults, the
// panel and the plug-in's statistics.
class RoutingTest : public ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        bootPlugin();
        // A fatal assertion leaves just the function it stands in, so a failed boot has to be
        // looked for here before the app is launched on top of it.
        if (HasFatalFailure()) return;
        launch();
        run(9.0);  // past the start-up lock
        log_.clear();
    }
    shell::AppDelegate& app() { return *delegate_; }
    bool playsOn(AudioObjectID id) {
        // The switch happens in the plug-in some time after the request, so the device is polled
        // for; the statistics are taken afresh on every try before the ID is compared.
        return waitUntil([id] {
            QuorraToneRTUpdateStatsSnapshot();
            return QuorraToneRTOutputDeviceID() == id;
        });
    }
    std::string begins(AudioObjectID id) const { return "RequestRTOutputSwitch begin id=" + std::to_string(id); }
};

TEST_F(RoutingTest, ChoosingTheSameDeviceTwiceWithinASecondSendsOneRequest) {
    if (HasFatalFailure()) return;
    const AudioObjectID usb = device("usb");
    app().onSelectID(usb);
    app().onSelectID(usb);
    EXPECT_EQ(log_.count(begins(usb)), 1u);
    // The second choice sends no request, yet the latency is still applied for it, hence one begin
    // line and two latency lines.
    EXPECT_EQ(log_.count("Applied reported Lat/Saf for RT output id=" + std::to_string(usb)), 2u);
    EXPECT_TRUE(playsOn(usb));
    // More than a second passes, so the missing request below comes from the plug-in already
    // playing there and not from the one-second limit.
    run(1.5);
    log_.clear();
    app().onSelectID(usb);  // already the plug-in's output: no request, the latency applied again
    EXPECT_EQ(log_.count(begins(usb)), 0u);
    EXPECT_EQ(log_.count("Applied reported Lat/Saf for RT output id=" + std::to_string(usb)), 1u);
    EXPECT_EQ(defaults_.string("QuorraTone_SelectedOutputDeviceUID"), std::string("QuorraSim:USBInterface4x4"));
}

TEST_F(RoutingTest, OwnDevicesAndDevicesWithoutOutputAreNotTargets) {
    if (HasFatalFailure()) return;
    const AudioObjectID before = app().selectedID;
    // The plug-in's own device, the other product device, the zero ID and an ID the test takes to
    // belong to no device must each be refused without touching the selection.
    for (AudioObjectID id : {virtual_, device("loopback"), AudioObjectID{0}, AudioObjectID{424242}}) {
        SCOPED_TRACE(id);
        log_.clear();
        app().onSelectID(id);
        EXPECT_EQ(log_.count("[QuorraTone] Ignored output select: no safe target device."), 1u);
        EXPECT_EQ(app().selectedID, before);
    }
}

TEST_F(RoutingTest, AChainWhoseSelectionChangedEndsWithoutSending) {
    if (HasFatalFailure()) return;
    const AudioObjectID usb = device("usb"), speakers = device("speakers");
    app().onSelectID(usb);
    app().onSelectID(speakers);  // the user changes their mind at once
    // Leaves time for the follow-up confirmations of the first choice, which must find the
    // selection changed and stop.
    run(3.5);
    // The space closes the number: without it a search for ID 4 would match a line about ID 42
    // too.
    EXPECT_EQ(log_.count("confirmation reassert id=" + std::to_string(usb) + " "), 0u);
    EXPECT_TRUE(playsOn(speakers));
    EXPECT_EQ(app().selectedID, speakers);
}

TEST_F(RoutingTest, AReplugedSelectionIsFoundByItsUIDAndPlaysAgain) {
    if (HasFatalFailure()) return;
    app().onSelectID(device("usb"));
    ASSERT_TRUE(playsOn(device("usb")));
    ASSERT_TRUE(system_.unplug("usb"));
    run(1.0);
    // The card may come back under another ID, so the checks use the one returned here; the UID is
    // what ties it to the stored selection.
    const AudioObjectID replugged = system_.plug("usb");
    ASSERT_NE(replugged, 0u);
    run(0.5);
    EXPECT_EQ(app().selectedID, replugged);
    EXPECT_EQ(defaults_.string("QuorraTone_SelectedOutputDeviceUID"), std::string("QuorraSim:USBInterface4x4"));
    EXPECT_TRUE(playsOn(replugged)) << "the plug-in did not take the re-plugged card up within 5 s";
}

TEST_F(RoutingTest, AnOutsideDefaultChangeIsAdoptedAndStoredAsTheDesiredDefault) {
    if (HasFatalFailure()) return;
    setDefaultOutput(device("speakers"));
    run(0.1);
    EXPECT_FALSE(app().isQuorraToneDefault);
    EXPECT_EQ(defaults_.string("QuorraTone_DesiredDefaultDeviceName"), std::string("Built-in Speakers"));
    EXPECT_EQ(traceCount("panel.updateUI") > 0, true);
    // A device-list change after the lock leaves the user's default alone.
    ASSERT_TRUE(system_.unplug("usb"));
    run(0.1);
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), device("speakers"));
    // The desired default unplugged: the ensure pass clears the flag and changes nothing else.
    app().desiredDefaultDeviceName = "Missing Card";
    // Set by hand to contradict the missing name, so that the clearing is seen to come from the
    // ensure pass.
    app().isQuorraToneDefault = true;
    app().ensureDesiredDefaultDevice();
    EXPECT_FALSE(app().isQuorraToneDefault);
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), device("speakers"));
}

TEST_F(RoutingTest, TheOtherProductDeviceAsDefaultPlaysThroughTheForwarder) {
    if (HasFatalFailure()) return;
    const AudioObjectID loopback = device("loopback"), usb = device("usb");
    app().onSelectDefaultDeviceID(loopback);
    run(0.1);
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), loopback);
    EXPECT_TRUE(app().isQuorraToneDefault);
    log_.clear();
    app().onSelectID(usb);
    EXPECT_TRUE(IsAudioEngineRunning());
    EXPECT_EQ(GetAudioForwarder()->outputDevice(), usb);
    EXPECT_EQ(log_.count("RequestRTOutputSwitch begin"), 0u);  // nothing is sent to the plug-in
    // Back to the plug-in: the forwarder stops and the plug-in is asked for the selection.
    app().onSelectDefaultDeviceID(virtual_);
    EXPECT_FALSE(IsAudioEngineRunning());
    EXPECT_TRUE(playsOn(usb));
}

TEST_F(RoutingTest, TenVolumeNoticesWithin30msGiveOneRefresh) {
    if (HasFatalFailure()) return;
    ASSERT_EQ(app().volumeListenerDeviceID, virtual_);
    const int before = panel_.volumeUpdates;
    const AudioObjectPropertyAddress volm{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeOutput, 0};
    for (int i = 0; i < 10; ++i) {
        // Runs from 0.50 to 0.59; the last value is what the single refresh has to show.
        const Float32 v = 0.5f + 0.01f * float(i);
        ASSERT_EQ(AudioObjectSetPropertyData(virtual_, &volm, 0, nullptr, sizeof v, &v), 0);
    }
    run(0.001);  // the machine delivers the ten notices as time moves
    // At 21 ms no refresh has come, at 36 ms there is exactly one, and 100 ms later there is still
    // one: the ten notices share one delayed refresh.
    run(0.02);
    EXPECT_EQ(panel_.volumeUpdates, before);
    run(0.015);
    EXPECT_EQ(panel_.volumeUpdates, before + 1);
    run(0.1);
    EXPECT_EQ(panel_.volumeUpdates, before + 1);
    EXPECT_NEAR(panel_.volume, 0.59f, 1e-6);
    app().writeSystemVolume(0.25f);
    EXPECT_NEAR(app().fetchVolumeForDevice(virtual_), 0.25f, 1e-6);
    app().writeSystemMute(true);
    run(0.001);
    run(0.05);
    EXPECT_TRUE(panel_.mute);
}

TEST_F(RoutingTest, ACardWithPerChannelVolumeOnlyIsReadAndWrittenAtElementOne) {
    if (HasFatalFailure()) return;
    const AudioObjectID loopback = device("loopback");  // volume on elements 1 and 2 only
    app().onSelectDefaultDeviceID(loopback);
    app().attachVolumeListenerWithRetry(0);
    // The listeners sit on the main element, which this card lacks; the own device is the target.
    EXPECT_EQ(app().volumeListenerDeviceID, 0u);
    ASSERT_EQ(app().findVirtualDeviceByUID(), loopback);
    const AudioObjectPropertyAddress one{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeOutput, 1};
    const AudioObjectPropertyAddress two{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeOutput, 2};
    // Goes to element 1 alone: it reads 0.4 afterwards while element 2 keeps its 1.0.
    app().writeSystemVolume(0.4f);
    Float32 v1 = 0, v2 = 0;
    UInt32 size = sizeof v1;
    ASSERT_EQ(AudioObjectGetPropertyData(loopback, &one, 0, nullptr, &size, &v1), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(loopback, &two, 0, nullptr, &size, &v2), 0);
    EXPECT_NEAR(v1, 0.4f, 1e-6);
    EXPECT_EQ(v2, 1.0f);
    EXPECT_NEAR(app().fetchVolumeForDevice(loopback), 0.4f, 1e-6);
}

}  // namespace
}  // namespace shelltest
