/*
 * Carries out the settings actions: the login item, showing other virtual devices, and the reset.
 * The toggles act on live state and then store the result. The reset works in layers: it removes
 * the stored keys, writes the defaults, puts the engine on its default values, selects an output
 * device and routes again. The delegate supplies the stored settings, the selection and the panel,
 * and without it the toggles and the reset do nothing. During the reset, the optional engineCall_
 * hook receives the names of engine calls just before they run.
 */
#include "app/shell/SettingsController.h"

#include <optional>
#include <string>

#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellKeys.h"
#include "protocol/Contract.h"

namespace shell {
namespace {

// Removed by the reset, in this order (names without the "QuorraTone_" prefix).
constexpr const char* kRemovedKeys[] = {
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
// Written by the reset after the removals, in this order; integers as integers, the rest with
// the setter of their type.
struct DefaultWrite {
    const char* name;
    std::optional<platform::app::DefaultsValue> value;  // nullopt: the real device's safety offset now
};
// The explicit types choose how each value is stored: std::int64_t for an integer, 1.0f for a
// float, 1.0 for a double, true or false for a boolean. Values such as 48000, 8 and 512 occur
// again in resetEngineSettings and must change in both places, or the stored settings and the
// engine would disagree after a reset. Some keys here, such as RT_PllLearningEnabled, are not in
// the removal list and are simply overwritten.
const DefaultWrite kWrittenDefaults[] = {
    {"AutoDefaultOutput", true},
    {"UIRefreshFPS", std::int64_t{24}},
    {"UIBackgroundStyle", std::int64_t{0}},
    {"UIBackgroundOpacity", 1.0f},
    {"RTClockMode", std::int64_t{0}},
    {"RTRateFallback", std::int64_t{0}},
    {"RTSampleRateRequest", std::int64_t{48000}},
    {"RTPowerSavingTimeout", std::int64_t{0}},
    {"RT_LatencyStrategy", std::int64_t{8}},
    {"RT_ConcealSlidingThreshold", std::int64_t{512}},
    {"RT_CapAutoLeadMax", std::int64_t{0}},
    {"RT_VirtualBufferFrames", std::int64_t{0}},
    {"RT_LowLatencyMode", std::int64_t{0}},
    {"RT_PhaseTargetFrames", std::int64_t{32}},
    {"RT_MirrorLatency", std::int64_t{0}},
    {"RT_VirtualSafetyMode", std::int64_t{1}},
    {"RT_VirtualLatencyOverrideEnabled", true},
    {"RT_VirtualLatencyOverrideLatency", std::int64_t{0}},
    {"RT_VirtualLatencyOverrideSafety", std::nullopt},
    {"RT_ReportedSafetyOffsetMode", std::int64_t{0}},
    {"RT_ReportedSafetyOffset", std::int64_t{0}},
    {"RT_FixedCursorTargetEnabled", true},
    {"RT_FixedCursorTargetFrames", std::int64_t{0}},
    {"RT_OutputBufferFrames", std::int64_t{-1}},
    {"RT_RouterMode", std::int64_t{0}},
    {"RT_RouterPhaseOnly", false},
    {"RT_PhaseOnlyOverlap", std::int64_t{0}},
    {"RT_RouterSnapOutputOffset", std::int64_t{0}},
    {"RT_RouterSnapIngressOffset", std::int64_t{0}},
    {"RT_InstantSync", std::int64_t{1}},
    {"RT_ClockPath", std::int64_t{1}},
    {"RT_ClockPathDefaultHardCopyMigrated", true},
    {"RT_PllEnabled", std::int64_t{0}},
    {"RT_PllLearningEnabled", std::int64_t{0}},
    {"RT_PllRateEnabled", std::int64_t{0}},
    {"RT_PllPhaseEnabled", std::int64_t{0}},
    {"RT_PllStrengthMultiplier", 1.0},
    {"RT_LockStableHoldMs", std::int64_t{500}},
    {"RT_OutputSwitchLockHoldMs", std::int64_t{150}},
    {"RTDriverMode", std::int64_t{0}},
    {"OPTIMIZER_Enabled", true},
};
constexpr const char* kMinModeKey = "QuorraTone_MinMode";  // a literal key, not prefixed again

}  // namespace

SettingsController::SettingsController(platform::app::LoginItem& loginItem,
                                       std::function<void(std::string_view)> engineCall)
    : loginItem_(loginItem), engineCall_(std::move(engineCall)) {}

bool SettingsController::isRegistered() const { return loginItem_.isEnabled(); }

// At launch, when the stored switch is on but the entry is gone: errors are ignored there.
void SettingsController::registerItem() {
    std::string error;
    loginItem_.enable(error);
}

// The entry itself is asked, not the stored switch, since the two can differ.
bool SettingsController::isLaunchAtLogin() const { return loginItem_.isEnabled(); }

// The direction comes from the entry's present state and the argument is ignored: an enabled entry
// is disabled, and a disabled one enabled. A failure is only logged.
void SettingsController::onToggleLaunchAtLogin(bool) {
    if (delegate_ == nullptr) return;
    std::string error;
    if (loginItem_.isEnabled()) {
        if (!loginItem_.disable(error)) QUORRA_LOG("Failed to unregister login item: %s", error.c_str());
    } else if (!loginItem_.enable(error)) {
        QUORRA_LOG("Failed to register login item: %s", error.c_str());
    }
    // What the system has after the attempt, so a refused change cannot leave the switch (or the
    // next launch) believing otherwise.
    delegate_->services().defaults.setBool(defaultsKey(keys::LaunchAtLogin), loginItem_.isEnabled());
}

// The flag is flipped and stored before the panel is updated, so the update runs with the new
// value in place. The routing passes the same flag to GetOutputDevices, so it counts from the next
// list fetched.
void SettingsController::onToggleShowOtherVirtual() {
    if (delegate_ == nullptr) return;
    auto& d = *delegate_;
    d.showOtherVirtual = !d.showOtherVirtual;
    d.services().defaults.setBool(defaultsKey(keys::ShowVirtualDevices), d.showOtherVirtual);
    d.services().defaults.synchronize();
    if (d.seams().panel.controllerExists()) d.seams().panel.updateUI();
}

// The order carries the result. Removal comes before the writes, because many keys are in both
// lists and would otherwise end up missing. The writes come before the device is selected, because
// RequestRTOutputSwitchIfNeeded reads the latency settings from the same defaults. The default
// output is asserted near the end, once the selection it routes to is known.
void SettingsController::onResetToDefaults() {
    if (delegate_ == nullptr) return;
    auto& d = *delegate_;
    auto& defaults = d.services().defaults;
    const auto key = [](const char* name) { return defaultsKey(name); };

    // 1-2. Every step runs even when an earlier one failed.
    for (const char* name : kRemovedKeys) defaults.remove(key(name));
    defaults.remove(kMinModeKey);
    // Numbered keys are built from the index, here RT_PllTune_0 to RT_PllTune_15.
    for (unsigned i = 0; i < 16; ++i) defaults.remove(key(("RT_PllTune_" + std::to_string(i)).c_str()));
    for (std::uint32_t i = 0; i < rt::kEqBandCount; ++i) defaults.remove(key(("OPTIMIZER_EqGain_" + std::to_string(i)).c_str()));

    // 3.
    d.fineGrained = false;
    d.fineGrainedAll = false;
    d.showOtherVirtual = false;
    d.setIsPinned(false);
    d.setIsAlwaysOnTop(false);

    // 4.
    for (const auto& write : kWrittenDefaults) {
        // A row without a value asks the engine for the safety offset at this point, before step 8
        // selects a device.
        if (write.value) defaults.set(key(write.name), *write.value);
        else defaults.setInteger(key(write.name), QuorraToneRTOutputHardwareSafetyOffset());
    }

    // 5.
    if (loginItem_.isEnabled()) {
        // A failure is logged and does not stop the steps that follow.
        std::string error;
        if (!loginItem_.disable(error))
            QUORRA_LOG("[QuorraTone] Failed to unregister login item during reset: %s", error.c_str());
    }

    // 6.
    d.stopLowLatencyMaintainTimer();

    // 7.
    resetEngineSettings();

    // 8. The own device and other virtual devices are left out (the switch is off now).
    const auto devices = GetOutputDevices(false, false);
    // An empty list leaves the earlier selection in place and sends no output request; otherwise
    // the first listed device becomes the selection.
    if (!devices.empty()) {
        const auto& first = devices.front();
        d.selectedID = first.id;
        d.selectedName = first.name;
        d.selectedUID = first.uid;
        defaults.setInteger(key(keys::SelectedOutputDevice), first.id);
        defaults.setString(keys::SelectedDeviceNameUnprefixed, first.name);
        defaults.setString(key(keys::SelectedOutputDeviceUID), first.uid);
        if (engineCall_) engineCall_("RequestRTOutputSwitchIfNeeded");
        RequestRTOutputSwitchIfNeeded(first.id, defaults);
    }

    // 9.
    if (engineCall_) engineCall_("QuorraToneRTPersistRuntimeDefaultsAndWait");
    // A missing acknowledgement is logged and does not stop the reset.
    if (!QuorraToneRTPersistRuntimeDefaultsAndWait(3000))
        QUORRA_LOG("[QuorraTone] RT default persist request did not receive an ack");

    // 10-13.
    d.desiredDefaultDeviceName = "QuorraTone";
    defaults.setString(key(keys::DesiredDefaultDeviceName), "QuorraTone");
    d.startupRouteLockActive = false;
    defaults.synchronize();
    // Reassertion is allowed here, so the own device is set as the default output even if the user
    // had moved to another device. If no own device is found, the call only clears
    // isQuorraToneDefault.
    d.ensureDesiredDefaultDeviceAllowReassert(true);
    if (d.seams().panel.controllerExists()) d.seams().panel.resetAndRebuild();
}

// Puts the running engine on its defaults through one fixed sequence of calls. Each goes through a
// helper that reports the name to engineCall_, when there is one, and then runs the operation.
void SettingsController::resetEngineSettings() {
    // Each a write transaction of its own, in this order.
    const auto call = [this](std::string_view name, auto&& operation) {
        if (engineCall_) engineCall_(name);
        operation();
    };
// The lambda captures nothing, so the arguments must be constants or function calls; they are
// evaluated when the operation runs, after its name was reported. The # operator turns the
// function name into the reported text.
#define QUORRA_RESET_CALL(fn, ...) call(#fn, [] { fn(__VA_ARGS__); })
    QUORRA_RESET_CALL(QuorraToneRTSetClockMode, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetRateFallbackPolicy, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetSampleRateRequestHz, 48000);
    QUORRA_RESET_CALL(QuorraToneRTSetIdleTimeout, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetLatencyStrategy, 8);
    QUORRA_RESET_CALL(QuorraToneRTSetConcealSlidingThresholdFrames, 512);
    QUORRA_RESET_CALL(QuorraToneRTSetCapAutoLeadMaxFrames, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetVirtualBufferAuto);
    QUORRA_RESET_CALL(QuorraToneRTStopVirtualBufferPrimer);
    QUORRA_RESET_CALL(QuorraToneRTSetOutputBufferHalfOfVirtual);
    QUORRA_RESET_CALL(QuorraToneRTSetMirrorHardwareLatency, false);
    QUORRA_RESET_CALL(QuorraToneRTSetReportedSafetyOffset, 0, 0);
    // Latency 0 with the hardware's safety offset is the same kind of override that
    // ApplyRTReportedLatencyForOutputDevice sets for latency mode 0 and safety mode 1.
    QUORRA_RESET_CALL(QuorraToneRTSetVirtualLatencySafetyOverride, true, 0, QuorraToneRTOutputHardwareSafetyOffset());
    QUORRA_RESET_CALL(QuorraToneRTSetFixedCursorLatencyFrames, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetRouterMode, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetRouterPhaseOnlyMode, false);
    QUORRA_RESET_CALL(QuorraToneRTSetPhaseOnlyOverlapFrames, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetRouterSnapOutputOffsetFrames, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetRouterSnapIngressOffsetFrames, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetInstantSync, 1);
    QUORRA_RESET_CALL(QuorraToneRTSetClockPath, 1);
    QUORRA_RESET_CALL(QuorraToneRTSetPllEnabled, false);
    QUORRA_RESET_CALL(QuorraToneRTSetPllLearningEnabled, false);
    QUORRA_RESET_CALL(QuorraToneRTSetPllRateEnabled, false);
    QUORRA_RESET_CALL(QuorraToneRTSetPllPhaseEnabled, false);
    QUORRA_RESET_CALL(QuorraToneRTSetPllStrengthMultiplier, 1.0);
    QUORRA_RESET_CALL(QuorraToneRTSetLockStableHoldMs, 500);
    QUORRA_RESET_CALL(QuorraToneRTSetOutputSwitchLockHoldMs, 150);
    QUORRA_RESET_CALL(QuorraToneRTSetPllTuningEnabled, false);
    QUORRA_RESET_CALL(QuorraToneRTResetPllTuningDefaults);
    QUORRA_RESET_CALL(QuorraToneRTSetPublishChunkFrames, 16);
    QUORRA_RESET_CALL(QuorraToneRTSetDriverMode, 0);
    QUORRA_RESET_CALL(QuorraToneRTSetOptimizerEnabled, true);
    QUORRA_RESET_CALL(QuorraToneRTSetOptimizerModules, 0);
    // The band number has to be captured, which the macro cannot do, so the helper is called
    // directly. Each band gets a gain of 0.0, and the name is reported once per band.
    for (std::uint32_t band = 0; band < engine::kEqBandCount; ++band)
        call("QuorraToneRTSetOptimizerEqGain", [band] { QuorraToneRTSetOptimizerEqGain(band, 0.0f); });
    QUORRA_RESET_CALL(QuorraToneRTResetLearningState);
    QUORRA_RESET_CALL(QuorraToneRTResetCounters);
#undef QUORRA_RESET_CALL
}

}  // namespace shell
