// Start-up, the UI heartbeat, the low-latency standby, sleep and wake, and termination.

#include "app/shell/AppDelegate.h"

#include <algorithm>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "app/engine/VirtualBufferPrimer.h"
#include "app/shell/LaunchMirror.h"
#include "app/shell/ShellKeys.h"
#include "platform/clock/Clock.h"

namespace shell {

// The five listener contexts are built here but not yet registered; launch installs the device,
// default-output and plug-in ones. hop reads scope_ and terminating_, so both members must stay
// declared before the contexts.
AppDelegate::AppDelegate(platform::app::Services services, Seams seams, std::function<void()> terminate,
                         std::function<void(const std::string&)> standardOutput)
    : services_(services),
      seams_(seams),
      terminate_(std::move(terminate)),
      standardOutput_(std::move(standardOutput)),
      localizer_(services_.defaults, services_.bundlePath, services_.preferredLanguage),
      deviceListListener_(hop([this] { handleDeviceChange(); })),
      defaultDeviceListener_(hop([this] {
          holdOrAdoptDefaultOutput();
          if (seams_.panel.controllerExists()) seams_.panel.updateUI();
      })),
      // A plug-in list change settles for 2 s first; the delay starts on the main thread.
      pluginListListener_(hop([this] {
          after(2.0, [this] {
              // Tested again because termination can begin during the two seconds of waiting.
              if (isTerminating()) return;
              forceSyncOnNextStart = true;
              updateDriverStatus();
              handleDeviceChange();
          });
      })),
      volumeListener_(hop([this] { scheduleSystemVolumeRefresh(); })),
      muteListener_(hop([this] { scheduleSystemMuteRefresh(); })) {}

AppDelegate::~AppDelegate() {
    // Listeners first, so no notice reaches a half-destroyed delegate; then silence what is queued.
    cleanupSystemObserversAndListeners();
    // Queued blocks hold a bare pointer to this delegate, so they must be cancelled before its
    // members go.
    scope_.cancel();
    if (heartbeatTimer_) services_.runLoop.stopTimer(heartbeatTimer_);
    if (maintainTimer_) services_.runLoop.stopTimer(maintainTimer_);
}

// A listener's notice: on the notifying thread it only tests the flag and hops to the main thread.
platform::app::Block AppDelegate::hop(std::function<void()> onMain) {
    // The flag is tested a second time on the main thread, because termination may start between
    // the notice and the turn that handles it.
    auto onMainGuarded = scope_.wrap([this, onMain = std::move(onMain)] {
        if (!isTerminating()) onMain();
    });
    // The outer block captures the run loop and the shared flag instead of the delegate, so the
    // notifying thread reads no delegate member. The shared pointer keeps the flag alive as long
    // as the block exists, and the acquire load pairs with the release stores made on quitting.
    return [loop = &services_.runLoop, terminating = terminating_, onMainGuarded] {
        if (!terminating->load(std::memory_order_acquire)) loop->async(onMainGuarded);
    };
}

// Wrapping ties the block to scope_, which the destructor cancels. Termination alone does not stop
// it, so a caller whose work must not run while quitting tests isTerminating inside the block.
void AppDelegate::after(double seconds, std::function<void()> block) {
    services_.runLoop.after(seconds, scope_.wrap(std::move(block)));
}

// Steady time, so setting the system clock can neither shorten nor stretch the start-up window.
std::int64_t AppDelegate::nowNanos() const { return platform::clock().steadyNanos(); }

// Both gates must be open. Launch sets a deadline 2 s ahead and a lock that its own timer drops
// after 8 s, so at 5 s the deadline has passed but a lock still held refuses the switch.
bool AppDelegate::routeSwitchAllowed() const {
    return !startupRouteLockActive && nowNanos() >= startupRouteSwitchSuppressUntilNanos;
}

// The order matters: stored choices are loaded first because device restoring, routing and the
// panel depend on them, and the default output is set or adopted before the listeners for device
// and default-output changes go in. Steps that need a delay are queued and run after this method
// has returned.
void AppDelegate::applicationDidFinishLaunching() {
    auto& defaults = services_.defaults;

    // 1. The dark appearance is the toolkit's palette, set by the program before the delegate runs.
    startUIHeartbeat();

    terminating_->store(false, std::memory_order_release);
    // Each flag is set later from the result of its registration, and cleanup removes only what a
    // flag marks as installed.
    hasDeviceChangeListener = hasDefaultDeviceListener = hasPluginListListener = hasWorkspaceSleepWakeObservers = false;
    volumeListenerDeviceID = 0;
    startupRouteSwitchSuppressUntilNanos = nowNanos() + 2'000'000'000;
    startupRouteLockActive = true;

    auto& statusItem = services_.statusItem;
    hasStatusItem = statusItem.isAvailable();
    if (hasStatusItem)
        statusItem.show(services_.bundlePath + "/Contents/Resources/MenuBarIconTemplate.png");

    // Device IDs are unsigned 32-bit numbers. Clamping before the cast turns a stored -1 into 0,
    // which means no selection, and keeps an oversized value from wrapping round to some other
    // device's ID.
    selectedID = static_cast<AudioObjectID>(std::clamp<std::int64_t>(
        defaults.integer(defaultsKey(keys::SelectedOutputDevice)), 0, UINT32_MAX));
    // This key goes without defaultsKey, unlike its neighbours; storeSelection writes the name the
    // same way, and the two must agree.
    selectedName = defaults.string(keys::SelectedDeviceNameUnprefixed);
    selectedUID = defaults.string(defaultsKey(keys::SelectedOutputDeviceUID));
    desiredDefaultDeviceName = defaults.string(defaultsKey(keys::DesiredDefaultDeviceName));
    if (!desiredDefaultDeviceName) desiredDefaultDeviceName = "QuorraTone";  // in memory only
    fineGrained = defaults.boolean(defaultsKey(keys::FineGrainedSteps));
    fineGrainedAll = defaults.boolean(defaultsKey(keys::FineGrainedStepsAll));
    // Needed before restoreSavedOutputDevice, which passes it on when listing the devices.
    showOtherVirtual = defaults.boolean(defaultsKey(keys::ShowVirtualDevices));
    setIsPinned(defaults.boolean(defaultsKey(keys::PinnedWindow)));
    setIsAlwaysOnTop(defaults.boolean(defaultsKey(keys::AlwaysOnTop)));
    // Without a status area the panel is the only way in: it stays up as if pinned (not stored).
    if (!hasStatusItem && !isPinned) {
        // Set directly, since the delegate's own setter would overwrite the stored false.
        isPinned = true;
        seams_.panel.setIsPinned(true);
    }

    // The event tap is attempted only when the permission is there. If either step fails, the
    // setting is switched off in the defaults too, so the next launch starts without it.
    if (fineGrained && (!checkAccessibilityPermissions(false) || !setupEventTap())) {
        fineGrained = false;
        defaults.setBool(defaultsKey(keys::FineGrainedSteps), false);
    }

    restoreSavedOutputDevice();

    if (hasStatusItem) {
        statusItem.setClickHandler(scope_.wrap([this] { seams_.panel.togglePopover(); }));
        statusItem.setMenu(localizedWithFormat("STATUS_MENU_TOGGLE_PANEL", {}, "Show or Hide Panel"),
                           scope_.wrap([this] { seams_.panel.togglePopover(); }),
                           localizedWithFormat("STATUS_MENU_QUIT", {}, "Quit QuorraTone"),
                           scope_.wrap([this] { onQuit(); }));
    }

    // Must come before the test of driverStatus below, which reads the mirror this call fills.
    updateDriverStatus();
    hasPluginListListener = addSystemListener(kAudioHardwarePropertyPlugInList, pluginListListener_);

    // A status of zero leads to the installation action; any other value leads to routing. Both
    // are queued, so neither runs inside the launch sequence.
    if (driverStatus != 0) {
        after(0.5, [this] {
            if (!isTerminating()) startupRoutingStep();
        });
    } else {
        services_.runLoop.async(scope_.wrap([this] { seams_.driver.onInstallDriver(); }));
    }

    // A prefix test: "QuorraTone 2" passes, "My QuorraTone" does not. Any other desired name means
    // the current default output is adopted instead of being replaced.
    if (desiredDefaultDeviceName && desiredDefaultDeviceName->rfind("QuorraTone", 0) == 0)
        ensureDesiredDefaultDeviceAllowReassert(true);
    else
        adoptCurrentDefaultOutputDevice();

    // No termination test is needed, as the block only clears a field.
    after(8.0, [this] { startupRouteLockActive = false; });

    if (defaults.boolean(defaultsKey(keys::LaunchAtLogin)) && !seams_.settings.isRegistered())
        seams_.settings.registerItem();

    // Reveal notices that arrive before this point are dropped, so they cannot open the panel
    // while its state is still being loaded.
    acceptsRevealNotices_ = true;

    hasDeviceChangeListener = addSystemListener(kAudioHardwarePropertyDevices, deviceListListener_);
    hasDefaultDeviceListener = addSystemListener(kAudioHardwarePropertyDefaultOutputDevice, defaultDeviceListener_);

    after(0.5, [this] { attachVolumeListenerWithRetry(0); });

    hasWorkspaceSleepWakeObservers =
        services_.sleepWake.observe(scope_.wrap([this] { onSleep(); }), scope_.wrap([this] { onWake(); }));

    // Refreshed before the availability test so that the test sees current data. Without
    // statistics the mirror is skipped and this step leaves the stored settings as they were.
    QuorraToneRTUpdateStatsSnapshot();
    if (QuorraToneRTIsStatsAvailable()) writeLaunchMirror(defaults);
    QuorraToneRTUpdateStatsSnapshot();

    if (isPinned) {
        after(0.5, [this] {
            if (!isTerminating()) seams_.panel.showPopoverAnchored();
        });
    }
}

// Keeps three copies in step: the field, the stored preference and the panel. Launch calls it with
// the value just read, which also hands that value to the panel.
void AppDelegate::setIsPinned(bool pinned) {
    isPinned = pinned;
    services_.defaults.setBool(defaultsKey(keys::PinnedWindow), pinned);
    seams_.panel.setIsPinned(pinned);
}

void AppDelegate::setIsAlwaysOnTop(bool onTop) {
    isAlwaysOnTop = onTop;
    services_.defaults.setBool(defaultsKey(keys::AlwaysOnTop), onTop);
    seams_.panel.setIsAlwaysOnTop(onTop);
}

// Looks for the saved device by ID, then by UID, then by name. If ID 52 was saved with UID A, but
// 52 now carries UID B and A sits at 61, the first pass rejects 52, the second finds 61, and
// selectedID becomes 61. With no UID stored, the ID alone is enough.
void AppDelegate::restoreSavedOutputDevice() {
    const auto devices = GetOutputDevices(false, showOtherVirtual);
    const bool uidStored = selectedUID && !selectedUID->empty();
    const bool nameStored = selectedName && !selectedName->empty();
    const OutputDeviceInfo* match = nullptr;
    // A device found by ID counts only when its UID matches a stored one: IDs are reused.
    for (const auto& d : devices)
        if (selectedID != 0 && d.id == selectedID && (!uidStored || d.uid == *selectedUID)) match = &d;
    if (!match && uidStored)
        for (const auto& d : devices)
            if (d.uid == *selectedUID) { match = &d; break; }
    // Tried last because names need not be unique; the first device with the name wins.
    if (!match && nameStored)
        for (const auto& d : devices)
            if (d.name == *selectedName) { match = &d; break; }

    // The match refreshes all three fields in memory only; the defaults keep what was saved.
    if (match) {
        selectedID = match->id;
        selectedName = match->name;
        selectedUID = match->uid;
        return;
    }
    // An empty list says nothing about the saved choice, so it is left untouched.
    if (devices.empty()) return;
    // With neither an ID nor a name to go by, the first listed device becomes the selection and is
    // stored. Otherwise a saved device that is absent stays selected, as the log line below
    // records.
    if (selectedID == 0 && !nameStored) {
        const auto& first = devices.front();
        selectedID = first.id;
        selectedName = first.name;
        selectedUID = first.uid;
        storeSelection(true);
        return;
    }
    QUORRA_LOG("[QuorraTone] Preserve saved target on launch: id=%u name=%s uid=%s", selectedID,
           selectedName ? selectedName->c_str() : "(null)", selectedUID ? selectedUID->c_str() : "(null)");
}

// The ID is written on every call, but an empty or missing name or UID leaves the earlier stored
// text in place.
void AppDelegate::storeSelection(bool storeUID) {
    auto& defaults = services_.defaults;
    defaults.setInteger(defaultsKey(keys::SelectedOutputDevice), selectedID);
    if (selectedName && !selectedName->empty()) defaults.setString(keys::SelectedDeviceNameUnprefixed, *selectedName);
    if (storeUID && selectedUID && !selectedUID->empty())
        defaults.setString(defaultsKey(keys::SelectedOutputDeviceUID), *selectedUID);
}

// Chooses between two roads. Without the virtual output the application forwards the sound itself;
// with it the forwarder is stopped and the plug-in may be asked to change its output.
void AppDelegate::startupRoutingStep() {
    const AudioObjectID current = GetCurrentDefaultOutputDeviceID();
    const AudioObjectID rt = FindRTVirtualOutputID();
    if (rt == kAudioObjectUnknown) {
        startForwarding();
        return;
    }
    stopForwarderIfRunning();
    // When the virtual device is not the default output, the plug-in's target is left alone.
    if (current != rt) return;
    const AudioObjectID target = ResolveSafeRTTargetDeviceID(selectedID, showOtherVirtual);
    if (!routeSwitchAllowed() || target == 0) return;
    // The snapshot is refreshed so that the comparison uses the plug-in's present output; no
    // request is sent if it already plays to the target.
    QuorraToneRTUpdateStatsSnapshot();
    if (QuorraToneRTOutputDeviceID() != target) RequestRTOutputSwitchIfNeeded(target, services_.defaults);
}

void AppDelegate::onRevealNotification() {
    if (!acceptsRevealNotices_) return;
    services_.runLoop.async(scope_.wrap([this] { seams_.panel.showPopoverAnchored(); }));
}

// --- UI heartbeat ---

void AppDelegate::startUIHeartbeat() {
    // Stopping first means a repeated start leaves one timer, not two.
    stopUIHeartbeat();
    uiVisualizationActive = false;
    QuorraToneRTSetUIProcessActive(false);
    // Posted at once, so a panel that is already visible does not wait half a second for its first
    // beat.
    postUIHeartbeat();
    heartbeatTimer_ = services_.runLoop.startTimer(0.5, scope_.wrap([this] { postUIHeartbeat(); }));
}

void AppDelegate::stopUIHeartbeat() {
    if (heartbeatTimer_) services_.runLoop.stopTimer(heartbeatTimer_);
    heartbeatTimer_ = 0;
    uiVisualizationActive = false;
    QuorraToneRTSetUIProcessActive(false);
}

// The active flag is sent only when visibility changes, while the time stamp goes out on each call
// as long as the panel is visible.
void AppDelegate::postUIHeartbeat() {
    const bool visible = seams_.panel.isVisible();
    if (visible != uiVisualizationActive) {
        uiVisualizationActive = visible;
        QuorraToneRTSetUIProcessActive(visible);
    }
    if (visible) {
        // A negative clock reading is sent as 0, since the cast would turn it into a huge unsigned
        // number.
        const std::int64_t ms = platform::clock().wallMillis();
        QuorraToneRTPostUIHeartbeat(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    }
}

// --- the low-latency standby ---

void AppDelegate::startLowLatencyMaintainTimerIfNeeded() {
    if (services_.defaults.integer(defaultsKey(keys::LowLatencyMode)) != keys::kLowLatencyKeep) return;
    maintainLowLatencyMode();
    // The zero test keeps repeated calls from stacking timers.
    if (maintainTimer_ == 0)
        maintainTimer_ = services_.runLoop.startTimer(1.0, scope_.wrap([this] { maintainLowLatencyMode(); }));
}

void AppDelegate::maintainLowLatencyMode() {
    if (isTerminating()) return;
    // The mode is read again on each tick, so the timer stops itself within about a second of the
    // setting being changed elsewhere.
    if (services_.defaults.integer(defaultsKey(keys::LowLatencyMode)) != keys::kLowLatencyKeep) {
        if (maintainTimer_) services_.runLoop.stopTimer(maintainTimer_);
        maintainTimer_ = 0;
        return;
    }
    const std::int64_t p = services_.defaults.integer(defaultsKey(keys::PhaseTargetFrames));
    QuorraToneRTStartVirtualBufferPrimer(lowLatencyMaintainPrimerFrames());
    // Values below 1 fall back to 32 and large ones stop at 4095: 0 gives 32, 200 stays 200, 5000
    // gives 4095. The limit is applied in 64 bits, before the cast.
    QuorraToneRTApplyPhaseTarget(p < 1 ? 32u : static_cast<std::uint32_t>(std::min<std::int64_t>(p, 4095)));
}

// Ends only the repetition; the primer and phase target already applied are not touched here.
void AppDelegate::stopLowLatencyMaintainTimer() {
    if (maintainTimer_) services_.runLoop.stopTimer(maintainTimer_);
    maintainTimer_ = 0;
}

// A stored size wins unless it is 0, which counts as not set: -5 gives 1 and 9000 gives 4096.
// Failing that, the first non-zero size of virtual buffer, output buffer and active callback is
// used, and 512 when all three are zero.
std::uint32_t AppDelegate::lowLatencyMaintainPrimerFrames() {
    const auto key = defaultsKey(keys::VirtualBufferFrames);
    if (services_.defaults.exists(key)) {
        const std::int64_t stored = services_.defaults.integer(key);
        // The primer clamps to its own range; a negative or huge value must not wrap into it.
        if (stored != 0) return static_cast<std::uint32_t>(std::clamp<std::int64_t>(stored, 1, 4096));
    }
    QuorraToneRTUpdateStatsSnapshot();
    for (std::uint32_t frames : {QuorraToneRTVirtualBufferFrames(), QuorraToneRTOutputBufferFrames(),
                                 QuorraToneRTActiveCallbackFrames()})
        if (frames != 0) return frames;
    return 512;
}

// --- sleep and wake ---

void AppDelegate::onSleep() {
    if (isTerminating()) return;
    standardOutput_("[QuorraTone] System going to sleep. Stopping forwarding...\n");
    // Forwarding stops before the power state is set; onWake clears that state at once but
    // rebuilds two seconds later.
    StopForwarding();
    QuorraToneRTSetPowerState(true);
}

void AppDelegate::onWake() {
    if (isTerminating()) return;
    standardOutput_("[QuorraTone] System woke up. Re-initializing...\n");
    QuorraToneRTSetPowerState(false);
    after(2.0, [this] {
        if (isTerminating()) return;
        handleDeviceChange();
        attachVolumeListenerWithRetry(0);
    });
}

// --- termination ---

bool AppDelegate::addSystemListener(AudioObjectPropertySelector selector, const ListenerContext& context) {
    const AudioObjectPropertyAddress where{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    return AudioObjectAddPropertyListener(kAudioObjectSystemObject, &where, &listenerTrampoline, context.clientData()) ==
           kAudioHardwareNoError;
}

// The system finds a registration by its address, function and client data, so all of them must
// equal those given to addSystemListener.
void AppDelegate::removeSystemListener(AudioObjectPropertySelector selector, const ListenerContext& context) {
    const AudioObjectPropertyAddress where{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &listenerTrampoline, context.clientData());
}

OSStatus AppDelegate::listenerTrampoline(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData) {
    ListenerContext::deliver(clientData);
    return kAudioHardwareNoError;
}

// Each flag is cleared after its removal, so the method can run again without removing twice. That
// happens on a normal quit, which passes through onQuit, applicationWillTerminate and the
// destructor.
void AppDelegate::cleanupSystemObserversAndListeners() {
    if (hasWorkspaceSleepWakeObservers) {
        services_.sleepWake.stopObserving();
        hasWorkspaceSleepWakeObservers = false;
    }
    removeVolumeListeners();
    if (hasPluginListListener) {
        removeSystemListener(kAudioHardwarePropertyPlugInList, pluginListListener_);
        hasPluginListListener = false;
    }
    if (hasDeviceChangeListener) {
        removeSystemListener(kAudioHardwarePropertyDevices, deviceListListener_);
        hasDeviceChangeListener = false;
    }
    if (hasDefaultDeviceListener) {
        removeSystemListener(kAudioHardwarePropertyDefaultOutputDevice, defaultDeviceListener_);
        hasDefaultDeviceListener = false;
    }
}

void AppDelegate::applicationWillTerminate() {
    // Raised first, so notices that arrive while the listeners are being removed are dropped.
    terminating_->store(true, std::memory_order_release);
    stopUIHeartbeat();
    if (maintainTimer_) services_.runLoop.stopTimer(maintainTimer_);
    maintainTimer_ = 0;
    cleanupSystemObserversAndListeners();
    seams_.panel.savePinnedFrameIfNeeded();
    StopForwarding();
}

// The heartbeat and the pinned frame are left to applicationWillTerminate, which repeats the other
// steps; cleared timer IDs and listener flags allow for that.
void AppDelegate::onQuit() {
    terminating_->store(true, std::memory_order_release);
    if (maintainTimer_) services_.runLoop.stopTimer(maintainTimer_);
    maintainTimer_ = 0;
    cleanupSystemObserversAndListeners();
    StopForwarding();
    if (terminate_) terminate_();  // the toolkit then sends applicationWillTerminate
}

// --- localization ---

void AppDelegate::onLanguageSelect(const std::string& languageCode) {
    services_.defaults.setString(defaultsKey(keys::ManualLanguage), languageCode);
    // A panel that has not been created yet needs no rebuild.
    if (seams_.panel.controllerExists()) seams_.panel.resetAndRebuild();
}

}  // namespace shell
