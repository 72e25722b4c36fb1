// Devices that die and devices that appear, driven by scenario events under the stepped scheduler.

#include <gtest/gtest.h>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

using namespace testsupport;

// Plays plug and unplug events against the default scenario and checks what a client sees before
// and after each one. The helpers here build a scenario with timed events; each test loads one,
// steps the scheduler to just before or just past an event, and then reads devices, listeners and
// IO callbacks. A device that leaves keeps its object ID as a dead object, and one that comes back
// gets a new ID, so the tests hold on to the old ID to look at both.
audioserver::Scenario withEvents(std::vector<audioserver::ScenarioEvent> events) {
    auto s = defaultScenario();
    // Replaces the events alone; the devices of the default scenario stay as they are.
    s.events = std::move(events);
    return s;
}

// The device is named by its scenario key, such as "usb", because the event is written before
// object IDs exist.
audioserver::ScenarioEvent event(double at, const char* device, audioserver::EventAction action) {
    audioserver::ScenarioEvent e;
    e.atSeconds = at;
    e.device = device;
    e.action = action;
    return e;
}

// Loads nothing in a SetUp, since each test needs its own events in the scenario.
class HotPlug : public SimTest {};

TEST_F(HotPlug, ADeviceThatDiesFailsItsReadsStopsItsIOAndTellsItsListeners) {
    system_.loadScenario(withEvents({event(1.0, "speakers", audioserver::EventAction::Unplug)}));
    scheduler_.runDue();
    const AudioObjectID dead = device("speakers");
    os_workgroup_t wg = nullptr;
    // Taken while the device is alive, because reads of a dead device fail. The reference is held
    // until the os_release near the end.
    ASSERT_EQ(get(dead, addr(kAudioDevicePropertyIOThreadOSWorkgroup), wg), kAudioHardwareNoError);
    ListenerLog log;
    // One log listens on the device and on the system object, so the order of notices across both
    // can be checked.
    log.listen(dead, addr(kAudioDevicePropertyDeviceIsAlive));
    log.listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices));
    log.listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice));
    IORecorder r(dead);
    ASSERT_EQ(r.create(), kAudioHardwareNoError);
    ASSERT_EQ(r.start(), kAudioHardwareNoError);

    // Stops 1 ms short of the unplug; the 2 ms step further down crosses it.
    advance(999ms);
    // Compared again after the death, so no cycle may fall between this point and the unplug.
    // Cycles of 512 frames at 48 kHz are about 10.7 ms apart.
    const std::size_t callsBefore = r.count();
    EXPECT_GT(callsBefore, 0u);
    EXPECT_TRUE(log.heard().empty());
    advance(2ms);

    // Notices in the order the hardware would give them.
    const auto heard = log.heard();
    // An assert, because the next lines index three entries.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].addresses[0].mSelector, kAudioDevicePropertyDeviceIsAlive);
    EXPECT_EQ(heard[1].addresses[0].mSelector, kAudioHardwarePropertyDevices);
    EXPECT_EQ(heard[2].addresses[0].mSelector, kAudioHardwarePropertyDefaultOutputDevice);

    // The 99 is neither 0 nor 1, so it could not be mistaken for the dead device's 0. This
    // property still reads on a dead device, unlike the ones below.
    EXPECT_EQ(value<UInt32>(dead, addr(kAudioDevicePropertyDeviceIsAlive), 99), 0u);
    Float64 rate = 0;
    EXPECT_EQ(get(dead, addr(kAudioDevicePropertyNominalSampleRate), rate), kAudioHardwareBadDeviceError);
    OSStatus status = 0;
    EXPECT_EQ(text(dead, addr(kAudioObjectPropertyName), &status), "");
    EXPECT_EQ(status, kAudioHardwareBadDeviceError);
    const auto rateAddr = addr(kAudioDevicePropertyNominalSampleRate);
    EXPECT_FALSE(AudioObjectHasProperty(dead, &rateAddr));
    // The remaining devices keep their order, and the default output moves to usb.
    EXPECT_EQ(list<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices)),
              (std::vector<AudioObjectID>{device("usb"), device("loopback")}));
    EXPECT_EQ(value<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice)),
              device("usb"));

    // Long enough for about nine more cycles if the IO were still running.
    advance(100ms);
    EXPECT_EQ(r.count(), callsBefore);
    EXPECT_EQ(r.start(), kAudioHardwareBadDeviceError);
    IORecorder late(dead);
    EXPECT_EQ(late.create(), kAudioHardwareBadDeviceError);
    os_workgroup_join_token_s token{};
    EXPECT_EQ(os_workgroup_join(wg, &token), OS_WORKGROUP_EINVAL);  // its workgroup is cancelled
    os_release(wg);
    // Cleanup still works, and removing its listeners too.
    EXPECT_EQ(r.stop(), kAudioHardwareNoError);
    EXPECT_EQ(r.destroy(), kAudioHardwareNoError);
    EXPECT_EQ(log.stop(dead, addr(kAudioDevicePropertyDeviceIsAlive)), kAudioHardwareNoError);
}

TEST_F(HotPlug, APluggedDeviceIsANewObjectAtTheEndOfTheList) {
    auto scenario = withEvents({event(1.0, "usb", audioserver::EventAction::Unplug),
                                event(2.0, "usb", audioserver::EventAction::Plug)});
    system_.loadScenario(scenario);
    scheduler_.runDue();
    const AudioObjectID before = device("usb");
    ListenerLog log;
    log.listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices));
    // Stays on the old object to show later that changes to the new one do not reach it.
    log.listen(before, addr(kAudioDevicePropertyNominalSampleRate));
    // Lands between the two events, when the key has no live device and the lookup gives 0.
    advance(1500ms);
    EXPECT_EQ(device("usb"), 0u);
    advance(1s);
    const AudioObjectID after = device("usb");
    EXPECT_NE(after, 0u);
    EXPECT_NE(after, before);
    EXPECT_EQ(text(after, addr(kAudioDevicePropertyDeviceUID)), "QuorraSim:USBInterface4x4");
    // The device was ahead of loopback before it left, and now comes last.
    EXPECT_EQ(list<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices)),
              (std::vector<AudioObjectID>{device("speakers"), device("loopback"), after}));
    // One notice for the unplug and one for the plug.
    EXPECT_EQ(log.count(kAudioObjectSystemObject, kAudioHardwarePropertyDevices), 2u);
    set(after, addr(kAudioDevicePropertyNominalSampleRate), Float64{48000});
    // Longer than the 120 ms this device takes to change its rate, so a notice would have had time
    // to come.
    advance(200ms);
    EXPECT_EQ(log.count(before, kAudioDevicePropertyNominalSampleRate), 0u);  // the old object stays dead
}

TEST_F(HotPlug, ADeviceDescribedUnpluggedAppearsOnlyWithItsEvent) {
    auto scenario = withEvents({event(0.5, "hdmi", audioserver::EventAction::Plug)});
    audioserver::RealDeviceSpec hdmi;
    hdmi.key = "hdmi";
    hdmi.uid = "QuorraSim:HDMI";
    hdmi.name = "HDMI Display";
    hdmi.transport = kAudioDeviceTransportTypeHDMI;
    hdmi.outputBuffers = {8};
    // The spec is part of the scenario from the start, but there is no object for it until the
    // plug event.
    hdmi.plugged = false;
    scenario.devices.push_back(hdmi);
    system_.loadScenario(scenario);
    EXPECT_EQ(device("hdmi"), 0u);
    // Speakers, usb and loopback; the unplugged display is not counted.
    EXPECT_EQ(list<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices)).size(), 3u);
    advance(600ms);
    ASSERT_NE(device("hdmi"), 0u);
    // One buffer of eight channels, as in the spec.
    EXPECT_EQ(layout(device("hdmi"), kAudioObjectPropertyScopeOutput), std::vector<UInt32>{8});
}

TEST_F(HotPlug, WhenTheLastOutputDiesThereIsNoDefaultOutput) {
    system_.loadScenario(withEvents({event(0.1, "speakers", audioserver::EventAction::Unplug),
                                     event(0.2, "usb", audioserver::EventAction::Unplug),
                                     event(0.25, "loopback", audioserver::EventAction::Unplug)}));
    // Passes all three events, the last of them at 250 ms.
    advance(300ms);
    // The fallback 99 keeps a failed read apart from the 0 that means no device.
    EXPECT_EQ(value<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), 99), 0u);
    EXPECT_TRUE(list<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices)).empty());
}

}  // namespace
