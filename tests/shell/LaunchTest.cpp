// Start-up, the launch mirror, the standby timer, sleep and wake, and quitting, against the real
// plug-in on the simulated machine.

#include <algorithm>
#include <thread>

#include "app/engine/EngineClient.h"
#include "tests/shell/support/ShellSim.h"

namespace shelltest {
namespace {

// True when `expected` appears in `trace` in this order (other entries may lie between).
bool inOrder(const Trace& trace, const std::vector<std::string>& expected) {
    // A greedy scan: each search starts just behind the last hit. The trace {a, b, a} satisfies
    // {a, a} by its first and third entries but not {b, b}. An empty expectation is met by every
    // trace.
    auto at = trace.begin();
    for (const auto& e : expected) {
        at = std::find(at, trace.end(), e);
        if (at == trace.end()) return false;
        // Steps past the hit, so one trace entry cannot stand for two equal expected ones in a
        // row.
        ++at;
    }
    return true;
}

// Gives each test a plug-in that is already booted but no delegate. Each test calls launch()
// itself, so it can first prepare the stored settings, the default output or the fakes that
// start-up will read.
class LaunchTest : public ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        bootPlugin();
    }
};

TEST_F(LaunchTest, StepsRunInTheirOrder) {
    if (HasFatalFailure()) return;
    defaults_.setBool("QuorraTone_PinnedWindow", true);
    defaults_.setBool("QuorraTone_LaunchAtLogin", true);
    // Cleared after the two stores above, so the "set QuorraTone_PinnedWindow" expected below has
    // to come from launch itself and not from this test's own preparation.
    trace_.clear();
    auto& app = launch();
    EXPECT_TRUE(inOrder(trace_, {
                                    "set QuorraTone_PinnedWindow", "panel.pinned=1",         // stored state
                                    "set QuorraTone_AlwaysOnTop", "panel.onTop=0",           //
                                    "set QuorraTone_SelectedOutputDevice",                   // saved device
                                    "set SelectedDeviceName", "set QuorraTone_SelectedOutputDeviceUID",  //
                                    "driver.updateStatus",                                   // installation check
                                    "login.register",                                        // login item
                                    "set QuorraTone_RTClockMode",                            // launch mirror
                                    "set QuorraTone_OPTIMIZER_EqGain_6",
                                }))
        << ::testing::PrintToString(trace_);
    EXPECT_TRUE(statusItem_.shown);
    EXPECT_EQ(statusItem_.menuQuitTitle, "Quit QuorraTone");
    EXPECT_TRUE(app.hasDeviceChangeListener && app.hasDefaultDeviceListener && app.hasPluginListListener);
    EXPECT_TRUE(app.hasWorkspaceSleepWakeObservers);
    // Checked before any simulated time passes: the lock is held from launch on.
    EXPECT_TRUE(app.startupRouteLockActive);
    EXPECT_EQ(traceCount("panel.show"), 0u);
    run(0.6);  // pinned: the panel shows about 0.5 s after launch
    EXPECT_EQ(traceCount("panel.show"), 1u);
    EXPECT_EQ(log_.count("Volume/Mute listeners successfully attached"), 1u);
    // Makes 8.6 s since launch in all, by which time the route lock must have been released.
    run(8.0);
    EXPECT_FALSE(app.startupRouteLockActive);
}

TEST_F(LaunchTest, WithoutAStatusAreaThePanelShowsAndStaysAsIfPinned) {
    if (HasFatalFailure()) return;
    // Has to be set before launch(), since that is where the status item is tried and the fallback
    // chosen.
    statusItem_.available = false;
    auto& app = launch();
    EXPECT_FALSE(statusItem_.shown);
    EXPECT_TRUE(app.isPinned);
    // The panel is told to pin once, although nothing in the stored settings asks for it. The
    // pinned state here is held only in the delegate and the panel.
    EXPECT_EQ(traceCount("panel.pinned=1"), 1u);
    EXPECT_FALSE(defaults_.boolean("QuorraTone_PinnedWindow"));  // the user's choice stays as stored
    run(0.6);
    EXPECT_EQ(traceCount("panel.show"), 1u);
}

// Shows which of the three stored keys decides when they disagree or are partly absent. Each case
// starts from its own stored values and its own launch.
TEST_F(LaunchTest, TheFirstListedDeviceIsChosenOnlyWhenNothingIsStored) {
    if (HasFatalFailure()) return;
    const AudioObjectID speakers = device("speakers"), usb = device("usb");
    struct Case {
        const char* label;
        std::int64_t id;
        const char* name;
        const char* uid;
        AudioObjectID expectedID;
        bool preservedLine;
    };
    // In the third case the stored ID is that of the speakers but the UID names the USB interface,
    // so the UID must win. In the fourth, ID 999 matches no device and there is no UID, so the
    // name finds the device. In the last, none of the three matches, and 999 is kept rather than
    // replaced by the first device.
    const Case cases[] = {
        {"nothing stored: first device", 0, nullptr, nullptr, speakers, false},
        {"stored and present", usb, "USB Audio Interface", "QuorraSim:USBInterface4x4", usb, false},
        {"an ID reused by another device: found by UID", speakers, nullptr, "QuorraSim:USBInterface4x4", usb, false},
        {"ID gone, name matches", 999, "USB Audio Interface", nullptr, usb, false},
        {"absent: preserved", 999, "Gone Card", "Gone:UID", 999, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Launch writes these keys too, so without the removal a case would inherit the device of
        // the case before it.
        for (const char* k : {"QuorraTone_SelectedOutputDevice", "SelectedDeviceName", "QuorraTone_SelectedOutputDeviceUID"})
            defaults_.remove(k);
        // An ID of 0 or a null name or UID means that the key stays absent, which is not the same
        // as storing an empty value.
        if (c.id) defaults_.setInteger("QuorraTone_SelectedOutputDevice", c.id);
        if (c.name) defaults_.setString("SelectedDeviceName", c.name);
        if (c.uid) defaults_.setString("QuorraTone_SelectedOutputDeviceUID", c.uid);
        log_.clear();
        auto& app = launch();
        EXPECT_EQ(app.selectedID, c.expectedID);
        EXPECT_EQ(log_.count("[QuorraTone] Preserve saved target on launch: id=999"), c.preservedLine ? 1u : 0u);
        // Only the first case makes a fresh choice, and that choice must be written under all
        // three keys, so that a later launch can still find the device by UID or name if its ID
        // changes.
        if (c.id == 0) {
            EXPECT_EQ(defaults_.integer("QuorraTone_SelectedOutputDevice"), speakers);
            EXPECT_EQ(defaults_.string("SelectedDeviceName"), std::string("Built-in Speakers"));
            EXPECT_EQ(defaults_.string("QuorraTone_SelectedOutputDeviceUID"), std::string("QuorraSim:BuiltInSpeakers"));
        }
        // Ends this round's delegate before the next case rewrites the settings and launches
        // again.
        delegate_.reset();
    }
}

TEST_F(LaunchTest, TheMirrorCopiesThePluginsSettingsWithItsRules) {
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QuorraToneRTSetSampleRateRequestHz(48000));
    ASSERT_TRUE(QuorraToneRTSetLatencyStrategy(0));
    // The snapshot is refreshed before the latency is read, as it is before the power state is
    // read in the sleep test.
    QuorraToneRTUpdateStatsSnapshot();
    const std::uint32_t hw = QuorraToneRTOutputHardwareLatency();
    // Sets the override to exactly the hardware latency, so both latencies could explain the
    // mirrored value. That makes the order in which the mirror tests them visible below.
    ASSERT_TRUE(QuorraToneRTSetVirtualLatencySafetyOverride(true, hw, 0));
    trace_.clear();
    launch();
    std::size_t mirrored = 0;
    bool inMirror = false;
    // Counts writes, not distinct keys, from the clock mode to the optimizer switch with both ends
    // included: the flag is set before the count and the break comes after it. Earlier launch
    // steps also store keys with this prefix, which is why counting waits for the flag. The
    // equalizer gains are left out and checked on their own.
    for (const auto& e : trace_) {
        if (e == "set QuorraTone_RTClockMode") inMirror = true;
        if (inMirror && e.rfind("set QuorraTone_", 0) == 0 && e.find("OPTIMIZER_EqGain_") == std::string::npos) ++mirrored;
        if (e == "set QuorraTone_OPTIMIZER_Enabled") break;
    }
    EXPECT_EQ(mirrored, 35u);
    for (int band = 0; band < 7; ++band) EXPECT_TRUE(defaults_.exists("QuorraTone_OPTIMIZER_EqGain_" + std::to_string(band)));
    // The plug-in was given strategy 0 above, yet 8 is what must be stored, so a mirror that
    // merely copied the number passed in would fail here.
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_LatencyStrategy"), 8);
    EXPECT_EQ(defaults_.integer("QuorraTone_RTSampleRateRequest"), 48000);
    // The device's own latency is tested before the fixed cursor's.
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_MirrorLatency"), hw == 0 ? 0 : 1);
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_VirtualSafetyMode"), 0);
    EXPECT_TRUE(defaults_.boolean("QuorraTone_RT_ClockPathDefaultHardCopyMigrated"));
}

TEST_F(LaunchTest, WithNoDesiredDefaultStoredTheVirtualDeviceIsPutBackWithoutStoringIt) {
    if (HasFatalFailure()) return;
    // Moves the default away before launch, so that start-up itself has to notice it and put the
    // virtual device back.
    setDefaultOutput(device("speakers"));
    auto& app = launch();
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), virtual_);
    EXPECT_TRUE(app.isQuorraToneDefault);
    EXPECT_EQ(stdoutCount("Default output is not QuorraTone"), 1u);
    // Putting the device back must not look like a choice by the user, so the key stays absent.
    EXPECT_FALSE(defaults_.exists("QuorraTone_DesiredDefaultDeviceName"));
}

// A restarted server comes with its own default output and a new device list at once, and the
// delegate may handle their notices in either order. While the start-up lock holds the route, the
// virtual device comes back whichever comes first, and the server's choice is not kept as desired.
TEST_F(LaunchTest, DuringTheStartUpLockAnOutsideDefaultIsUndoneWhicheverNoticeComesFirst) {
    if (HasFatalFailure()) return;
    auto& app = launch();
    ASSERT_EQ(GetCurrentDefaultOutputDeviceID(), virtual_);
    struct Case {
        const char* name;
        bool listChanges, listFirst;
    };
    // Where the list does not change, the order flag has no effect. The three rows are therefore
    // all the distinct sequences.
    const Case cases[] = {
        {"the default alone", false, false},
        {"the default, then the list", true, false},
        {"the list, then the default", true, true},
    };
    bool usbPlugged = true;
    // Toggles the USB device, because its state carries over from case to case: the second case
    // unplugs it and the third plugs it in again. An ASSERT in here leaves only the lambda, not
    // the test.
    const auto changeList = [&] {
        if (usbPlugged) ASSERT_TRUE(system_.unplug("usb"));
        else ASSERT_NE(system_.plug("usb"), 0u);
        usbPlugged = !usbPlugged;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count runs on through all the cases, so each one compares with its own starting
        // value and expects exactly one more correction.
        const std::size_t reasserted = stdoutCount("Default output is not QuorraTone");
        if (c.listChanges && c.listFirst) changeList();
        setDefaultOutput(device("speakers"));
        if (c.listChanges && !c.listFirst) changeList();
        run(0.1);
        // Three rounds of 0.1 s stay well inside the lock. Should the lock ever end sooner, this
        // stops the test rather than let it judge the behaviour outside the lock.
        ASSERT_TRUE(app.startupRouteLockActive);
        EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), virtual_);
        EXPECT_TRUE(app.isQuorraToneDefault);
        EXPECT_EQ(stdoutCount("Default output is not QuorraTone"), reasserted + 1);
        EXPECT_EQ(app.desiredDefaultDeviceName.value_or(""), "QuorraTone");
    }
}

TEST_F(LaunchTest, SleepStopsAndWakeRoutesAgainTwoSecondsLater) {
    if (HasFatalFailure()) return;
    launch();
    run(9.0);  // past the start-up steps
    sleepWake_.sleep();
    EXPECT_EQ(stdoutCount("System going to sleep. Stopping forwarding..."), 1u);
    // The plug-in reaches its sleeping state some time after the notice, so the state is polled,
    // with a new snapshot for every look.
    EXPECT_TRUE(waitUntil([] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTPowerState() == 2;  // sleeping
    })) << "the plug-in never went to sleep";
    const std::size_t before = traceCount("panel.updateUI");
    sleepWake_.wake();
    EXPECT_EQ(stdoutCount("System woke up. Re-initializing..."), 1u);
    // 1.9 s is just short of the delay and must show nothing new; the further 0.2 s makes 2.1 s
    // and must show exactly one update.
    run(1.9);
    EXPECT_EQ(traceCount("panel.updateUI"), before);
    run(0.2);
    EXPECT_EQ(traceCount("panel.updateUI"), before + 1);  // the device re-check after wake
    EXPECT_TRUE(waitUntil([] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTPowerState() == 0;
    }));
}

// The hardware interface notifies on a thread of its own; the delegate must start its 2 s delay
// on the main thread, or the toolkit's loop drops it and the driver status is never refreshed.
TEST_F(LaunchTest, APlugInListNoticeFromAnotherThreadRefreshesTheDriverTwoSecondsLater) {
    if (HasFatalFailure()) return;
    launch();
    run(9.0);
    // Taken after start-up has settled, because launch itself also checks the driver status once.
    const std::size_t before = traceCount("driver.updateStatus");
    // Joined at once, so the main thread waits while the notice is delivered and only then moves
    // the clock on.
    std::thread([this] {
        // As the plug-in host does when it loads a bundle (an ID no object has: the list alone changes).
        system_.systemObject().addPlugIn(0x7FFF0000u);
        machine_.scheduler.runDue();  // delivers the notice on this thread
    }).join();
    run(1.9);
    EXPECT_EQ(traceCount("driver.updateStatus"), before);
    run(0.5);
    EXPECT_EQ(traceCount("driver.updateStatus"), before + 1);
}

TEST_F(LaunchTest, QuitCleansUpTwiceAndTheSecondPassFindsNothing) {
    if (HasFatalFailure()) return;
    auto& app = launch();
    run(0.6);
    // Without an attached listener to begin with, the check for 0 after quitting would prove
    // nothing.
    ASSERT_NE(app.volumeListenerDeviceID, 0u);
    app.onQuit();
    EXPECT_TRUE(app.isTerminating());
    EXPECT_EQ(traceCount("terminate"), 1u);
    // One expectation over all four flags: a single listener left behind is enough to fail it.
    EXPECT_FALSE(app.hasDeviceChangeListener || app.hasDefaultDeviceListener || app.hasPluginListListener ||
                 app.hasWorkspaceSleepWakeObservers);
    EXPECT_EQ(app.volumeListenerDeviceID, 0u);
    EXPECT_FALSE(sleepWake_.observing());
    app.applicationWillTerminate();  // what the toolkit sends next
    // Still one after both passes, so the second did not save the frame again.
    EXPECT_EQ(traceCount("panel.saveFrame"), 1u);
    // Once terminating, notices and timers do nothing.
    const std::size_t traced = trace_.size();
    setDefaultOutput(device("usb"));
    sleepWake_.wake();
    // Longer than the 2 s delay after a wake, so a re-check started by the notice above would have
    // shown up in the trace.
    run(3.0);
    EXPECT_EQ(trace_.size(), traced);
}

TEST_F(LaunchTest, TheStandbyTimerKeepsThePrimerRunningUntilTheModeChanges) {
    if (HasFatalFailure()) return;
    auto& app = launch();
    // Stored after launch, so that nothing start-up writes can replace these values before the
    // timer reads them.
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 2);
    defaults_.setInteger("QuorraTone_RT_VirtualBufferFrames", 256);
    app.startLowLatencyMaintainTimerIfNeeded();
    EXPECT_EQ(log_.count("Virtual buffer player started"), 1u);
    EXPECT_EQ(log_.count("frames=256"), 1u);
    run(3.0);
    EXPECT_EQ(log_.count("Virtual buffer player started"), 1u);  // repeats with the same size change nothing
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 0);
    // Read after the mode has changed but before time moves, so the timer is still among the
    // scheduled entries. Its next tick finds mode 0 and the count falls by one.
    const std::size_t scheduled = loop_.scheduledCount();
    run(1.1);
    EXPECT_EQ(loop_.scheduledCount(), scheduled - 1);  // the timer stopped itself
    // The check above covers only the timer, so the primer is stopped explicitly.
    QuorraToneRTStopVirtualBufferPrimer();
}

TEST_F(LaunchTest, FineStepsNeedATapAStaleGrantIsClearedAndTheyComeBackWithTrust) {
    if (HasFatalFailure()) return;
    defaults_.setBool("QuorraTone_FineGrainedSteps", true);
    eventTap_.trusted = false;  // as on Linux: trust is not available
    auto& first = launch();
    EXPECT_FALSE(first.fineGrained);
    EXPECT_FALSE(defaults_.boolean("QuorraTone_FineGrainedSteps"));
    EXPECT_TRUE(alerts_.shown.empty());
    delegate_.reset();

    // Stored again, because the launch without trust has just cleared it.
    defaults_.setBool("QuorraTone_FineGrainedSteps", true);
    eventTap_.trusted = true;
    eventTap_.creatable = false;  // trusted, yet refused
    auto& app = launch();
    EXPECT_FALSE(app.fineGrained);
    ASSERT_EQ(alerts_.shown.size(), 1u);
    EXPECT_EQ(alerts_.shown[0].title, "Accessibility permission needs renewing");
    EXPECT_NE(alerts_.shown[0].message.find("QuorraTone is listed as trusted"), std::string::npos);
    // The count covers both launches, so the one without trust did not prompt.
    EXPECT_EQ(eventTap_.prompts, 1);
    EXPECT_TRUE(app.isWaitingForAccessibility);
    eventTap_.creatable = true;
    // Coming back to the front makes the delegate try the tap again while it waits. Now that
    // creation succeeds, fine steps return without a new launch.
    app.applicationDidBecomeActive();
    EXPECT_TRUE(app.fineGrained);
    EXPECT_TRUE(defaults_.boolean("QuorraTone_FineGrainedSteps"));
    EXPECT_FALSE(app.isWaitingForAccessibility);
}

}  // namespace
}  // namespace shelltest
