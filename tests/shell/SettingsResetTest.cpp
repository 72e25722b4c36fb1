// The settings reset, the login item and the other-virtual-devices switch, through the shell's
// settings seam against the real plug-in on the simulated machine (or, where the plug-in's
// answer is what is tested, against a statistics block that never answers).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/engine/EngineClient.h"
#include "app/shell/SettingsController.h"
#include "platform/app/LoginItem.h"
#include "platform/clock/Clock.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/shell/support/ShellSim.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> withPrefix(const std::string& prefix, std::vector<std::string> names) {
    for (auto& n : names) n = prefix + n;
    return names;
}

// The entries of `trace` that start with `prefix`, in order.
std::vector<std::string> entries(const Trace& trace, const std::string& prefix) {
    std::vector<std::string> out;
    // The prefix is cut off what is kept: with "remove ", the entry "remove QuorraTone_MinMode"
    // becomes "QuorraTone_MinMode".
    for (const auto& e : trace)
        if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

// A login item whose changes the system can refuse.
class ScriptedLoginItem final : public platform::app::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    // A refusal fills in the error, returns false and leaves the state as it was, which is what
    // lets a test tell the requested state from the actual one.
    bool enable(std::string& error) override {
        if (refuse) error = "refused by the test";
        else enabled = true;
        return !refuse;
    }
    bool disable(std::string& error) override {
        if (refuse) error = "refused by the test";
        else enabled = false;
        return !refuse;
    }
    bool enabled = false, refuse = false;
};

// Joins the controller under test to a real autostart entry in the scratch folder. The engine
// calls it reports are added to the same trace as the store's writes and the panel's calls, so one
// list holds the order across all three. A delegate has to be attached before the controller is
// used.
class SettingsResetTest : public ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        settings_ = &controller_;
    }
    shell::AppDelegate& attach(shell::AppDelegate& app) {
        controller_.attach(app);
        return app;
    }

    // The order of these members matters: the item is built from this path and the controller from
    // the item, so each must be declared before what uses it.
    fs::path autostart_ = scratch_ / "autostart";
    // The space in the program path makes the Exec line of the entry need its quotes.
    platform::app::XdgAutostartItem autostartItem_{autostart_.string(), "/opt/Quorra Tone/quorratone"};
    shell::SettingsController controller_{autostartItem_,
                                          [this](std::string_view call) { trace_.push_back("engine " + std::string(call)); }};
};

// Names the reset removes, without their prefix and in the order of removal. The test compares the
// whole sequence, so a key added to the reset or moved in it needs the same change here. The
// numbered keys and MinMode are appended in the test.
const std::vector<std::string> kRemoved = {
    "FineGrainedSteps", "FineGrainedStepsAll", "LaunchAtLogin", "ShowVirtualDevices", "PinnedWindow", "AlwaysOnTop",
    "AutoDefaultOutput", "PinnedWindowFrame", "PinnedWindowFrameX", "PinnedWindowFrameY", "PinnedWindowFrameW",
    "PinnedWindowFrameH", "UIRefreshFPS", "UIBackgroundStyle", "UIBackgroundOpacity", "RTPowerSavingTimeout",
    "RTClockMode", "RTRateFallback", "RTSampleRateRequest", "RT_LatencyStrategy", "RTLatencyStrategy",
    "RTMirrorLatency", "RT_ConcealSlidingThreshold", "RT_CapAutoLeadMax", "RT_LowLatencyMode",
    "RT_VirtualBufferFrames", "RT_PhaseTargetFrames", "UI_GeneralExpanded", "UI_AdvancedExpanded",
    "UI_RTDiagnosticsExpanded", "RT_ExperimentalExpanded", "RT_PllTuningExpanded", "RT_PllTuningEnabled",
    "RT_MirrorLatency", "RT_VirtualSafetyMode", "RT_VirtualLatencyOverrideEnabled",
    "RT_VirtualLatencyOverrideLatency", "RT_VirtualLatencyOverrideSafety", "RT_ReportedSafetyOffsetMode",
    "RT_ReportedSafetyOffset", "RT_FixedCursorTargetEnabled", "RT_FixedCursorTargetFrames", "RT_OutputBufferFrames",
    "RT_RouterMode", "RT_RouterPhaseOnly", "RT_PhaseOnlyOverlap", "RT_RouterSnapOutputOffset",
    "RT_RouterSnapIngressOffset", "RT_InstantSync", "RT_ClockPath", "RT_ClockPathDefaultHardCopyMigrated",
    "RT_PllEnabled", "RTDriverMode", "OPTIMIZER_Enabled"};

// Names the reset then writes, again in order and without the prefix. The list is not a copy of
// the one above: FineGrainedSteps is removed and not written back, while RT_PllLearningEnabled is
// written without having been removed.
const std::vector<std::string> kWritten = {
    "AutoDefaultOutput", "UIRefreshFPS", "UIBackgroundStyle", "UIBackgroundOpacity", "RTClockMode", "RTRateFallback",
    "RTSampleRateRequest", "RTPowerSavingTimeout", "RT_LatencyStrategy", "RT_ConcealSlidingThreshold",
    "RT_CapAutoLeadMax", "RT_VirtualBufferFrames", "RT_LowLatencyMode", "RT_PhaseTargetFrames", "RT_MirrorLatency",
    "RT_VirtualSafetyMode", "RT_VirtualLatencyOverrideEnabled", "RT_VirtualLatencyOverrideLatency",
    "RT_VirtualLatencyOverrideSafety", "RT_ReportedSafetyOffsetMode", "RT_ReportedSafetyOffset",
    "RT_FixedCursorTargetEnabled", "RT_FixedCursorTargetFrames", "RT_OutputBufferFrames", "RT_RouterMode",
    "RT_RouterPhaseOnly", "RT_PhaseOnlyOverlap", "RT_RouterSnapOutputOffset", "RT_RouterSnapIngressOffset",
    "RT_InstantSync", "RT_ClockPath", "RT_ClockPathDefaultHardCopyMigrated", "RT_PllEnabled",
    "RT_PllLearningEnabled", "RT_PllRateEnabled", "RT_PllPhaseEnabled", "RT_PllStrengthMultiplier",
    "RT_LockStableHoldMs", "RT_OutputSwitchLockHoldMs", "RTDriverMode", "OPTIMIZER_Enabled"};

// The engine calls in order, repeats included: QuorraToneRTSetOptimizerEqGain stands seven times,
// matching the seven EqGain keys removed. The route request and then the persist wait come last,
// after the settings have been sent, so what the plug-in is asked to keep is the finished set of
// defaults.
const std::vector<std::string> kEngineCalls = {
    "QuorraToneRTSetClockMode", "QuorraToneRTSetRateFallbackPolicy", "QuorraToneRTSetSampleRateRequestHz",
    "QuorraToneRTSetIdleTimeout", "QuorraToneRTSetLatencyStrategy", "QuorraToneRTSetConcealSlidingThresholdFrames",
    "QuorraToneRTSetCapAutoLeadMaxFrames", "QuorraToneRTSetVirtualBufferAuto", "QuorraToneRTStopVirtualBufferPrimer",
    "QuorraToneRTSetOutputBufferHalfOfVirtual", "QuorraToneRTSetMirrorHardwareLatency",
    "QuorraToneRTSetReportedSafetyOffset", "QuorraToneRTSetVirtualLatencySafetyOverride",
    "QuorraToneRTSetFixedCursorLatencyFrames", "QuorraToneRTSetRouterMode", "QuorraToneRTSetRouterPhaseOnlyMode",
    "QuorraToneRTSetPhaseOnlyOverlapFrames", "QuorraToneRTSetRouterSnapOutputOffsetFrames",
    "QuorraToneRTSetRouterSnapIngressOffsetFrames", "QuorraToneRTSetInstantSync", "QuorraToneRTSetClockPath",
    "QuorraToneRTSetPllEnabled", "QuorraToneRTSetPllLearningEnabled", "QuorraToneRTSetPllRateEnabled",
    "QuorraToneRTSetPllPhaseEnabled", "QuorraToneRTSetPllStrengthMultiplier", "QuorraToneRTSetLockStableHoldMs",
    "QuorraToneRTSetOutputSwitchLockHoldMs", "QuorraToneRTSetPllTuningEnabled", "QuorraToneRTResetPllTuningDefaults",
    "QuorraToneRTSetPublishChunkFrames", "QuorraToneRTSetDriverMode", "QuorraToneRTSetOptimizerEnabled",
    "QuorraToneRTSetOptimizerModules", "QuorraToneRTSetOptimizerEqGain", "QuorraToneRTSetOptimizerEqGain",
    "QuorraToneRTSetOptimizerEqGain", "QuorraToneRTSetOptimizerEqGain", "QuorraToneRTSetOptimizerEqGain",
    "QuorraToneRTSetOptimizerEqGain", "QuorraToneRTSetOptimizerEqGain", "QuorraToneRTResetLearningState",
    "QuorraToneRTResetCounters", "RequestRTOutputSwitchIfNeeded", "QuorraToneRTPersistRuntimeDefaultsAndWait"};

TEST_F(SettingsResetTest, RemovesWritesAndCallsInTheirOrder) {
    bootPlugin();
    if (HasFatalFailure()) return;
    // Stored before the launch, so the app starts pinned, on top and with other virtual devices
    // shown, and the reset has something to undo. The language is there to show what it leaves
    // alone.
    defaults_.setBool("QuorraTone_PinnedWindow", true);
    defaults_.setBool("QuorraTone_AlwaysOnTop", true);
    defaults_.setBool("QuorraTone_ShowVirtualDevices", true);
    defaults_.setString("QuorraTone_ManualLanguage", "ja");
    defaults_.setInteger("QuorraTone_RT_PllTune_3", 7);
    defaults_.setInteger("QuorraTone_MinMode", 1);
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 2);
    auto& app = attach(launch());
    run(1.0);
    ASSERT_TRUE(app.isPinned && app.isAlwaysOnTop && app.showOtherVirtual);
    std::string error;
    // The entry must exist beforehand, or its absence after the reset would prove nothing.
    ASSERT_TRUE(autostartItem_.enable(error)) << error;
    app.fineGrained = app.fineGrainedAll = true;
    QuorraToneRTUpdateStatsSnapshot();
    // Read before the reset, which has to store this very number. Zero is also what it stores with
    // no statistics, so zero could not tell the two apart.
    const std::uint32_t hardwareSafety = QuorraToneRTOutputHardwareSafetyOffset();
    ASSERT_NE(hardwareSafety, 0u) << "the scenario's output must report a safety offset, or the check proves nothing";
    // Both are moved off their defaults, 0 and 512, so that the poll near the end sees the plug-in
    // go back to them.
    QuorraToneRTSetClockMode(2);
    QuorraToneRTSetConcealSlidingThresholdFrames(1024);
    app.startLowLatencyMaintainTimerIfNeeded();
    ASSERT_EQ(log_.count("Virtual buffer player started"), 1u) << "the standby keeps a primer running";
    // Drops the setup's entries, since the checks below compare whole sequences and exact counts.
    trace_.clear();
    log_.clear();

    controller_.onResetToDefaults();

    // Expected order: the named keys, MinMode, the sixteen PllTune keys from 0 to 15, then the
    // seven EqGain keys from 0 to 6.
    std::vector<std::string> removed = withPrefix("QuorraTone_", kRemoved);
    removed.push_back("QuorraTone_MinMode");
    for (int i = 0; i < 16; ++i) removed.push_back("QuorraTone_RT_PllTune_" + std::to_string(i));
    for (int i = 0; i < 7; ++i) removed.push_back("QuorraTone_OPTIMIZER_EqGain_" + std::to_string(i));
    EXPECT_EQ(entries(trace_, "remove "), removed);

    // These two come first because the panel was pinned and on top: undoing that stores both keys
    // before the defaults are written.
    std::vector<std::string> written = {"QuorraTone_PinnedWindow", "QuorraTone_AlwaysOnTop"};
    for (const auto& w : withPrefix("QuorraTone_", kWritten)) written.push_back(w);
    for (const char* w : {"QuorraTone_SelectedOutputDevice", "SelectedDeviceName", "QuorraTone_SelectedOutputDeviceUID"})
        written.push_back(w);
    const auto sets = entries(trace_, "set ");
    // At least one more write must follow the fixed block, and the size has to be known good
    // before iterators are advanced by that much.
    ASSERT_GE(sets.size(), written.size() + 1);
    EXPECT_EQ(std::vector<std::string>(sets.begin(), sets.begin() + static_cast<long>(written.size())), written);
    EXPECT_NE(std::find(sets.begin() + static_cast<long>(written.size()), sets.end(), "QuorraTone_DesiredDefaultDeviceName"),
              sets.end());
    EXPECT_EQ(entries(trace_, "engine "), kEngineCalls);

    // Removals, then the writes, the login item, the plug-in, the wait, and the panel last.
    const auto at = [&](const std::string& e) { return std::find(trace_.begin(), trace_.end(), e) - trace_.begin(); };
    // An entry that is not there would get the length of the trace as its position, later than
    // everything; the lists above and these two counts settle that first.
    ASSERT_EQ(traceCount("panel.pinned=0"), 1u) << "a pinned panel is unpinned";
    ASSERT_EQ(traceCount("panel.onTop=0"), 1u) << "and back at the normal level";
    EXPECT_LT(at("remove QuorraTone_OPTIMIZER_EqGain_6"), at("panel.pinned=0"));
    EXPECT_LT(at("panel.onTop=0"), at("set QuorraTone_AutoDefaultOutput"));
    EXPECT_LT(at("set QuorraTone_OPTIMIZER_Enabled"), at("engine QuorraToneRTSetClockMode"));
    EXPECT_LT(at("engine QuorraToneRTPersistRuntimeDefaultsAndWait"), at("set QuorraTone_DesiredDefaultDeviceName"));
    EXPECT_EQ(trace_.back(), "panel.resetAndRebuild");

    // What the reset leaves.
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_VirtualLatencyOverrideSafety"), hardwareSafety);
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_OutputBufferFrames"), -1);
    EXPECT_EQ(defaults_.single("QuorraTone_UIBackgroundOpacity"), 1.0f);
    // The type is checked apart from the value: a float for the opacity and, below, a bool for the
    // switch.
    EXPECT_TRUE(std::holds_alternative<float>(*defaults_.object("QuorraTone_UIBackgroundOpacity")));
    EXPECT_TRUE(std::holds_alternative<bool>(*defaults_.object("QuorraTone_RT_RouterPhaseOnly")));
    EXPECT_FALSE(defaults_.exists("QuorraTone_PinnedWindowFrame"));
    EXPECT_FALSE(defaults_.exists("QuorraTone_RT_PllTune_3"));
    EXPECT_EQ(defaults_.string("QuorraTone_ManualLanguage"), "ja") << "the language override survives";
    EXPECT_EQ(defaults_.string("QuorraTone_DesiredDefaultDeviceName"), "QuorraTone");
    EXPECT_FALSE(app.isPinned || app.isAlwaysOnTop || app.fineGrained || app.fineGrainedAll || app.showOtherVirtual);
    EXPECT_FALSE(app.startupRouteLockActive);
    EXPECT_FALSE(autostartItem_.isEnabled()) << "the login item is removed";
    EXPECT_EQ(log_.count("did not receive an ack"), 0u) << "the plug-in acknowledges its defaults";

    // The first real device is the target; the own device is the default output again.
    const auto devices = GetOutputDevices(false, false);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(app.selectedID, devices.front().id);
    EXPECT_EQ(defaults_.string("QuorraTone_SelectedOutputDeviceUID"), devices.front().uid);
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), virtual_);
    // The plug-in takes the settings over in its own time, so its answers are polled, with a fresh
    // snapshot on each try.
    EXPECT_TRUE(waitUntil([] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTClockMode() == 0 && QuorraToneRTConcealSlidingThresholdFrames() == 512 &&
               QuorraToneRTPublishChunkFrames() == 16;
    })) << "the plug-in took the defaults: clock mode " << QuorraToneRTClockMode() << ", conceal threshold "
         << QuorraToneRTConcealSlidingThresholdFrames() << ", publish chunk " << QuorraToneRTPublishChunkFrames();

    // The standby timer is gone: with the standby stored again, stepping on starts no primer.
    EXPECT_EQ(log_.count("Virtual buffer player stopped"), 1u);
    // Back to the value under which the primer ran earlier, so a timer still alive would have
    // cause to start it again.
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 2);
    run(3.0);
    EXPECT_EQ(log_.count("Virtual buffer player started"), 0u);
}

TEST_F(SettingsResetTest, WithoutAnAcknowledgementTheWaitEndsAfterAbout3sWithOneLogLine) {
    // A block the plug-in never serves: the wait runs out on the machine's clock.
    enginetest::PluginSide silent;
    // The poll's sleep steps the machine's clock, so the three-second wait is measured in
    // simulated time.
    engine::setPollSleep([this](std::chrono::milliseconds ms) { step(static_cast<int>(ms.count())); });
    auto& app = attach(makeDelegate());
    const std::int64_t start = platform::clock().steadyNanos();
    controller_.onResetToDefaults();
    const double waited = static_cast<double>(platform::clock().steadyNanos() - start) / 1e9;
    // The lower bound shows that the wait ran its full length; the upper one leaves 0.3 s for the
    // last poll and the rest of the reset.
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 3.3);
    EXPECT_EQ(log_.count("[QuorraTone] RT default persist request did not receive an ack"), 1u);
    EXPECT_EQ(trace_.back(), "panel.resetAndRebuild") << "the reset goes on";
    EXPECT_EQ(app.desiredDefaultDeviceName, "QuorraTone");
}

TEST_F(SettingsResetTest, WithoutABlockTheResetDoesNotWait) {
    engine::setPollSleep([this](std::chrono::milliseconds ms) { step(static_cast<int>(ms.count())); });
    attach(makeDelegate());
    const std::int64_t start = platform::clock().steadyNanos();
    controller_.onResetToDefaults();
    // A tenth of a second in nanoseconds, far short of the three seconds an unanswered request
    // takes.
    EXPECT_LT(platform::clock().steadyNanos() - start, 100'000'000);
    // The missing acknowledgement is still reported once, although there was nothing to wait for.
    EXPECT_EQ(log_.count("did not receive an ack"), 1u);
    EXPECT_EQ(defaults_.integer("QuorraTone_RT_VirtualLatencyOverrideSafety"), 0) << "no statistics: 0";
    EXPECT_EQ(defaults_.integer("QuorraTone_UIRefreshFPS"), 24) << "the stored part is whole regardless";
}

TEST_F(SettingsResetTest, LoginSwitchFollowsTheAutostartEntry) {
    auto& app = attach(makeDelegate());
    const fs::path entry = autostartItem_.entryPath();
    EXPECT_FALSE(controller_.isLaunchAtLogin());

    controller_.onToggleLaunchAtLogin(true);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(controller_.isLaunchAtLogin());
    EXPECT_TRUE(app.services().defaults.boolean("QuorraTone_LaunchAtLogin"));
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newlines on both sides make the match cover a whole line, and the quotes keep the path
    // with its space one argument.
    EXPECT_NE(text.find("\nExec=\"/opt/Quorra Tone/quorratone\"\n"), std::string::npos) << text;

    controller_.onToggleLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(controller_.isLaunchAtLogin());
    EXPECT_FALSE(app.services().defaults.boolean("QuorraTone_LaunchAtLogin"));
}

TEST_F(SettingsResetTest, LaunchRegistersTheStoredLoginItem) {
    bootPlugin();
    if (HasFatalFailure()) return;
    defaults_.setBool("QuorraTone_LaunchAtLogin", true);
    auto& app = makeDelegate();
    // Attached before the launch step, because that step is what registers the stored login item
    // through the controller.
    controller_.attach(app);
    app.applicationDidFinishLaunching();
    EXPECT_TRUE(autostartItem_.isEnabled());
}

struct RefusalCase {
    const char* label;
    bool enabledBefore;
};
// GoogleTest finds this by its name and argument type and prints the label in place of the
// struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

// Stands on the base fixture and not on SettingsResetTest, since it brings a login item of its own
// that can say no.
class LoginRefusalTest : public ShellSimTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused change leaves the switch, and what the next launch reads, as the system has it.
TEST_P(LoginRefusalTest, SwitchShowsWhatTheSystemHas) {
    ScriptedLoginItem item;
    item.enabled = GetParam().enabledBefore;
    item.refuse = true;
    shell::SettingsController controller(item);
    settings_ = &controller;
    auto& app = makeDelegate();
    controller.attach(app);
    // Asks for the opposite of what the system has: registration when it starts off, removal when
    // it starts on.
    controller.onToggleLaunchAtLogin(!GetParam().enabledBefore);
    EXPECT_EQ(controller.isLaunchAtLogin(), GetParam().enabledBefore);
    // The stored switch must follow the system and not the request. With the item enabled and its
    // removal refused, true has to be stored, though false was asked for.
    EXPECT_EQ(app.services().defaults.boolean("QuorraTone_LaunchAtLogin"), GetParam().enabledBefore);
    EXPECT_EQ(log_.count(GetParam().enabledBefore ? "Failed to unregister login item: refused by the test"
                                                  : "Failed to register login item: refused by the test"),
              1u);
}

// The label becomes the last part of the test's name, as in
// SwitchShowsWhatTheSystemHas/RemovalRefused, so labels must differ and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, LoginRefusalTest,
                         ::testing::Values(RefusalCase{"RegistrationRefused", false},
                                           RefusalCase{"RemovalRefused", true}),
                         [](const auto& param) { return std::string(param.param.label); });

// Two presses bring both the field and the stored value back to off; after the first, the panel
// refresh must be the last entry, so it comes after the write.
TEST_F(SettingsResetTest, OtherVirtualSwitchInvertsStoresAndRefreshes) {
    auto& app = attach(makeDelegate());
    controller_.onToggleShowOtherVirtual();
    EXPECT_TRUE(app.showOtherVirtual);
    EXPECT_TRUE(defaults_.boolean("QuorraTone_ShowVirtualDevices"));
    EXPECT_EQ(trace_.back(), "panel.updateUI");
    controller_.onToggleShowOtherVirtual();
    EXPECT_FALSE(app.showOtherVirtual);
    EXPECT_FALSE(defaults_.boolean("QuorraTone_ShowVirtualDevices"));
}

}  // namespace
}  // namespace shelltest
