#pragma once
// The application's one delegate: the owner of the shell's state. It starts the application
// (launch sequence), keeps the virtual device as the default output and routes the user's real
// output to the plug-in or to the application-side forwarder, mirrors volume and mute, follows
// sleep and wake, and quits. Everything runs on the main thread; hardware-interface listeners
// only hop to it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/ListenerContext.h"
#include "app/shell/Localization.h"
#include "app/shell/Seams.h"
#include "app/shell/VolumeKeyRewrite.h"
#include "platform/app/Services.h"
#include "platform/coreaudio/CoreAudio.h"

namespace shell {

struct Seams {
    PanelSeam& panel;
    DriverSeam& driver;
    SettingsSeam& settings;
};

class AppDelegate {
public:
    // `terminate` ends the application's run loop (the toolkit's quit); `standardOutput` takes
    // the lines the shell writes to standard output.
    AppDelegate(platform::app::Services services, Seams seams, std::function<void()> terminate,
                std::function<void(const std::string&)> standardOutput);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- start-up, heartbeat, standby, sleep and wake, termination ---
    void applicationDidFinishLaunching();
    void onRevealNotification();
    void startUIHeartbeat();
    void stopUIHeartbeat();
    void postUIHeartbeat();
    void startLowLatencyMaintainTimerIfNeeded();
    void maintainLowLatencyMode();
    void stopLowLatencyMaintainTimer();
    std::uint32_t lowLatencyMaintainPrimerFrames();
    void onSleep();
    void onWake();
    void cleanupSystemObserversAndListeners();
    void applicationWillTerminate();
    void onQuit();
    void applicationDidBecomeActive();
    // The panel window's two switches: stored and applied (the window comes with the panel).
    void setIsPinned(bool pinned);
    void setIsAlwaysOnTop(bool onTop);

    // --- output routing ---
    void ensureDesiredDefaultDeviceAllowReassert(bool allowReassert);
    void ensureDesiredDefaultDevice() { ensureDesiredDefaultDeviceAllowReassert(false); }
    void adoptCurrentDefaultOutputDevice();
    // Re-asserts the desired default while the start-up route is held, else adopts the current one.
    void holdOrAdoptDefaultOutput();
    void handleDeviceChange();
    void onSelectID(AudioObjectID id);
    void onSelectDefaultDeviceID(AudioObjectID id);
    void startForwarding();
    AudioObjectID findVirtualDeviceByUID() const;

    // --- volume and mute, fine volume keys ---
    float fetchVolumeForDevice(AudioObjectID device) const;
    void updateSystemVolume();
    void updateSystemMute();
    void scheduleSystemVolumeRefresh();
    void scheduleSystemMuteRefresh();
    void writeSystemVolume(float volume);
    void writeSystemMute(bool mute);
    void attachVolumeListenerWithRetry(int attempt);
    bool checkAccessibilityPermissions(bool prompt);
    bool setupEventTap();
    void tearDownEventTap();
    void forceResetAccessibilitySilent();
    void onResetAccessibility();

    // --- the plug-in's installation ---
    // Refreshes the driver seam's status, then copies its five values into the mirror below.
    void updateDriverStatus();
    // An alert of the centred layout (not shown, no buttons yet). Without an icon it shows the
    // application's icon.
    platform::app::CenteredAlert createCenteredAlertWithTitle(const std::string& title, const std::string& message,
                                                             std::optional<platform::app::AlertIcon> icon) const;
    // A line to standard output, as the shell writes its own.
    void writeStandardOutput(const std::string& text) { if (standardOutput_) standardOutput_(text); }

    // --- localization ---
    std::string localized(std::string_view key) const { return localizer_.localized(key); }
    std::string localizedWithFormat(std::string_view key, std::initializer_list<platform::app::FormatArg> args,
                                    std::string_view english = {}) const {
        return localizer_.localizedWithFormat(key, args, english);
    }
    void onLanguageSelect(const std::string& languageCode);

    // --- state the panel and the tests read ---
    bool isTerminating() const { return terminating_->load(std::memory_order_acquire); }
    bool isQuorraToneDefault = false;
    bool forceSyncOnNextStart = false;
    bool showOtherVirtual = false;
    bool fineGrained = false;
    bool fineGrainedAll = false;
    bool isWaitingForAccessibility = false;
    bool muted = false;
    bool isPinned = false;
    bool isAlwaysOnTop = false;
    bool uiVisualizationActive = false;
    bool startupRouteLockActive = false;
    std::int64_t startupRouteSwitchSuppressUntilNanos = 0;  // monotonic
    AudioObjectID selectedID = 0;
    std::optional<std::string> selectedName, selectedUID, desiredDefaultDeviceName;
    AudioObjectID volumeListenerDeviceID = 0;
    bool volumeRefreshPending = false, muteRefreshPending = false;
    bool hasDeviceChangeListener = false, hasDefaultDeviceListener = false, hasPluginListListener = false,
         hasWorkspaceSleepWakeObservers = false;
    bool hasStatusItem = false;
    // The mirror of the plug-in's installation that the panel reads (see updateDriverStatus).
    int driverStatus = 0;
    std::optional<std::string> installedDriverVersion, bundledDriverVersion, installedDriverBuild, bundledDriverBuild;

    platform::app::Services& services() { return services_; }
    Seams& seams() { return seams_; }

    // The rewrite the event tap applies; public for the tap's callback.
    void eventTapCallback(int type, platform::app::KeyEvent& event);

private:
    friend class AppDelegateProbe;

    bool routeSwitchAllowed() const;
    void stopForwarderIfRunning();
    void storeSelection(bool storeUID);
    void requestSelectionOnPlugInRoad(bool onlyWhenAllowed);
    bool selectionStands(AudioObjectID id, const std::string& uid) const;
    void retrySwitchRequest(AudioObjectID id, const std::string& uid);
    void setDefaultOutputDevice(AudioObjectID id, OSStatus* status = nullptr);
    AudioObjectID volumeTarget() const;
    void restoreSavedOutputDevice();
    void startupRoutingStep();
    void confirmRTOutputSwitch(AudioObjectID id, std::string uid, int remaining);
    static OSStatus listenerTrampoline(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData);
    bool addSystemListener(AudioObjectPropertySelector selector, const ListenerContext& context);
    void removeSystemListener(AudioObjectPropertySelector selector, const ListenerContext& context);
    void removeVolumeListeners();
    void scheduleRefresh(bool& pending, void (AppDelegate::*refresh)());
    void after(double seconds, std::function<void()> block);
    std::int64_t nowNanos() const;
    platform::app::Block hop(std::function<void()> onMain);

    platform::app::Services services_;
    Seams seams_;
    std::function<void()> terminate_;
    std::function<void(const std::string&)> standardOutput_;
    Localizer localizer_;

    // Read by listener callbacks on notification threads, so shared and atomic.
    std::shared_ptr<std::atomic<bool>> terminating_ = std::make_shared<std::atomic<bool>>(false);
    platform::app::CancelScope scope_;  // declared before the listener contexts that wrap it

    ListenerContext deviceListListener_, defaultDeviceListener_, pluginListListener_;
    ListenerContext volumeListener_, muteListener_;

    bool acceptsRevealNotices_ = false;
    platform::app::RunLoop::TimerId heartbeatTimer_ = 0;
    platform::app::RunLoop::TimerId maintainTimer_ = 0;
};

// Static routing functions beside the delegate.
AudioObjectID ResolveSafeRTTargetDeviceID(AudioObjectID id, bool includeVirtual);
bool IsOwnVirtualDeviceByName(AudioObjectID id);
// The reported latency settings are read from `defaults`.
bool RequestRTOutputSwitchIfNeeded(AudioObjectID id, const platform::app::UserDefaults& defaults);
bool PerformRTOutputSwitchRequest(AudioObjectID id);
void ApplyRTReportedLatencyForOutputDevice(AudioObjectID id, const platform::app::UserDefaults& defaults);

// The switch debounce: process-wide, never reset (a test may clear it).
void resetSwitchDebounceForTesting();

}  // namespace shell
