#pragma once
// The main panel's controller and its view: it builds the whole panel in code, owns every view
// and section in it, sizes the panel to its content, runs the refresh timer while the panel is
// on screen and answers the panel's own controls. Sections come from a PanelSectionFactory; an
// absent section makes every call to it a no-op.
//
// Main thread only. Methods are split by job: PopoverViewController.cpp (construction, view
// lifecycle, build), PopoverLayout.cpp (sizing, background, minimum mode), PopoverRefresh.cpp
// (timer, tick, full refresh) and PopoverActions.cpp (actions and section targets).

#include <QPointer>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/controller/PanelPolicy.h"
#include "app/panel/controller/PanelSections.h"
#include "app/panel/window/qt/StatusPanel.h"
#include "platform/app/RunLoop.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace shell {
class AppDelegate;
}

namespace panel {

class LevelMeterView;
class LockLedView;
class PanelBackgroundView;
class SpectrumView;
class TrafficLightButton;

// What the controller asks of the window around it: its delegate's layout refresh (resizes the
// window to the preferred size) and hiding the window. Either may be empty (no window).
struct PopoverWindowHooks {
    std::function<void()> refreshPopoverLayout;
    std::function<void()> orderOut;
};

class PopoverViewController final : public PanelContentWidget,
                                    public OutputSectionTarget,
                                    public GeneralSectionTarget,
                                    public AdvancedSectionHost {
public:
    PopoverViewController(shell::AppDelegate& delegate, PanelSectionFactory factory, PopoverWindowHooks window = {});
    ~PopoverViewController() override;
    PopoverViewController(const PopoverViewController&) = delete;
    PopoverViewController& operator=(const PopoverViewController&) = delete;

    // --- called by the shell ---
    void loadView() override;
    Size preferredContentSize() const override { return preferredContentSize_; }
    void updateUI() override;
    void setSystemVolume(float volume) override;
    void setSystemMute(bool muted) override;
    void resetAndRebuild() override;
    std::string localized(std::string_view key) override;

    // --- construction, sizing, background, minimum mode ---
    void buildUI();
    void updateSize();
    void updateBackgroundStyle();
    void applyMinModeLayout();
    void resetUICaches();

    // --- view lifecycle (the window's show and hide reach the content as its own) ---
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();

    // --- refresh loop ---
    void updateTimerForAnalyzer(bool enabled = true);
    void updateRealtimeStats();
    void updateAddedLatencyDisplay();
    // Sets the label only when `text` differs from `cache`.
    static void setLabelIfChanged(QLabel* label, const std::string& text, std::string& cache);

    // --- the panel's own controls ---
    void onClose();
    // `switchState` when the sender is a switch; a plain button inverts the delegate's state.
    void togglePin(std::optional<bool> switchState = std::nullopt);
    void toggleMinMode();
    void toggleAdvanced() override;
    void toggleRTDiagnosticsSection();
    void onVersionClick();
    void unlockExpertFeatures();
    void toggleMute();
    void onVolumeMeterChanged();
    void onLanguageChanged();
    void onUpdateDriver();
    void onQuit();
    void onCompactOutputPopupChanged();
    void onCopyRTStats();
    void onResetRTStats();
    void onClearRTCapStock();
    void onResetRTLearning();

    // --- OutputSectionTarget ---
    void onSelectSystemOutput(AudioObjectID device) override;
    void onSelectDevice(AudioObjectID device) override;
    void onSelectOutputChannelPair(std::uint32_t channelBase) override;
    // --- GeneralSectionTarget ---
    void onUIFPSChanged(int fps) override;
    void onPowerSavingTimeoutChanged(int seconds) override;
    void onResetToDefaults() override;
    void onUninstallDriver() override;
    void onFullUninstall() override;
    // --- AdvancedSectionHost (updateUI and localized above) ---
    void stampSampleRateChange() override;
    void stampClockModeChange() override;
    void stampRateFallbackChange() override;
    void setPendingPlaybackStandbyPhaseTargetApply(bool pending) override { pendingPhaseTargetApply_ = pending; }
    void onResetAccessibility() override;

    // --- state, for the shell's and the tests' eyes ---
    bool isMinMode() const { return isMinMode_; }
    bool isAdvancedExpanded() const { return isAdvancedExpanded_; }
    bool isRTDiagnosticsExpanded() const { return isRTDiagnosticsExpanded_; }
    bool expertModeUnlocked() const { return expert_.unlocked(); }
    bool refreshTimerRunning() const { return refreshTimer_ != 0; }
    double currentRefreshInterval() const { return currentRefreshInterval_; }
    std::int64_t updateCounter() const { return updateCounter_; }
    AudioObjectID lastCheckedSRDeviceID() const { return lastCheckedSRDeviceID_; }
    bool pendingPlaybackStandbyPhaseTargetApply() const { return pendingPhaseTargetApply_; }
    double scrollHeight() const { return scrollHeight_; }

    PanelBackgroundView* backgroundView() const { return backgroundView_; }
    QWidget* fixedStack() const { return fixedStack_; }
    QScrollArea* scrollView() const { return scrollView_; }
    QWidget* scrollableStack() const { return scrollableStack_; }
    QAbstractButton* pinButton() const { return pinButton_; }
    QAbstractButton* minModeButton() const { return minModeButton_; }
    QAbstractButton* muteButton() const { return muteButton_; }
    LockLedView* lockLed() const { return lockLed_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QComboBox* outputPopup() const { return outputPopup_; }
    QLabel* addedLatencyLabel() const { return addedLatencyLabel_; }
    SpectrumView* spectrumView() const { return spectrumView_; }
    LevelMeterView* levelMeterView() const { return levelMeterView_; }
    QWidget* rtStack() const { return rtStack_; }
    QPushButton* rtDiagnosticsToggle() const { return rtDiagnosticsToggle_; }
    QWidget* rtDiagnosticsStack() const { return rtDiagnosticsStack_; }
    QPushButton* diagnosticsButton(const std::string& key) const;
    QLabel* diagnosticsLabel(const std::string& key) const;
    QComboBox* langPopup() const { return langPopup_; }
    QLabel* appInfoLabel() const { return appInfoLabel_; }
    QPushButton* driverButton() const { return driverBtn_; }
    QWidget* footerRow() const { return footerRow_; }
    QWidget* langRow() const { return langRow_; }
    std::vector<QWidget*> separators() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Construction pieces (PopoverViewController.cpp).
    void buildHeader();
    void buildOutputRow();
    void buildMeterRow();
    void buildScrollArea();
    void buildDiagnosticsSection();
    void buildFooter();
    void clearStacks();
    void placeOverlayButtons();
    // The localized text of `key`, or `english` when the tables give nothing.
    std::string text(std::string_view key, std::string_view english = {});
    QString qtext(std::string_view key, std::string_view english = {});

    // Refresh pieces (PopoverRefresh.cpp).
    void refreshPanelState();
    void refreshDriverButton();
    void refreshSampleRate();
    bool windowVisible() const;
    void stopRefreshTimer();
    std::int64_t now() const;

    // Actions' helpers (PopoverActions.cpp).
    void tintFor(QPushButton* button, const QColor& tint, double seconds);
    void after(double seconds, std::function<void()> block);
    QComboBox* advancedPopup(AdvancedPopup which) const;

    shell::AppDelegate& delegate_;
    // Taken at construction: the program's run loop outlives the delegate, the panel may not.
    platform::app::RunLoop& runLoop_;
    PanelSectionFactory factory_;
    PopoverWindowHooks window_;
    platform::app::CancelScope scope_;  // the timer's ticks and every delayed block
    Size preferredContentSize_{policy::kPanelWidth, 1};

    // Layout (kept across rebuilds).
    PanelBackgroundView* backgroundView_ = nullptr;
    QVBoxLayout* stackView_ = nullptr;
    QWidget* fixedStack_ = nullptr;
    QVBoxLayout* fixedLayout_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QWidget* scrollableStack_ = nullptr;
    QVBoxLayout* scrollableLayout_ = nullptr;
    QToolButton* pinButton_ = nullptr;
    QToolButton* minModeButton_ = nullptr;

    // Fixed area (made by every build).
    TrafficLightButton* customCloseButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    LockLedView* lockLed_ = nullptr;
    QWidget* outputRow_ = nullptr;
    QComboBox* outputPopup_ = nullptr;
    QLabel* addedLatencyLabel_ = nullptr;
    SpectrumView* spectrumView_ = nullptr;
    LevelMeterView* levelMeterView_ = nullptr;
    QToolButton* muteButton_ = nullptr;
    QWidget* eqStack_ = nullptr;

    // Scroll area.
    QWidget *systemSeparator_ = nullptr, *settingsSeparator_ = nullptr, *driverSeparator_ = nullptr,
            *langSeparator_ = nullptr, *footerSeparator_ = nullptr;
    QWidget* rtStack_ = nullptr;
    QWidget* advancedToggle_ = nullptr;
    QWidget* advancedStack_ = nullptr;
    QPushButton* rtDiagnosticsToggle_ = nullptr;
    QWidget* rtDiagnosticsStack_ = nullptr;
    std::map<std::string, QLabel*> rtLabels_;
    std::map<std::string, QPushButton*> rtButtons_;
    QWidget* langRow_ = nullptr;
    QComboBox* langPopup_ = nullptr;
    QLabel* appInfoLabel_ = nullptr;
    QPushButton* driverBtn_ = nullptr;
    QWidget* footerRow_ = nullptr;
    QWidget* resetAccessibilityRow_ = nullptr;

    // Sections (made anew by every build).
    std::unique_ptr<VisualizerSection> visualizerController_;
    std::unique_ptr<OutputSection> outputSectionController_;
    std::unique_ptr<GeneralSection> generalSettingsController_;
    std::unique_ptr<AdvancedSection> advancedSectionController_;
    std::unique_ptr<DiagnosticsSection> rtDiagnosticsController_;
    QComboBox* uiFpsPopup_ = nullptr;
    QComboBox* powerSavingPopup_ = nullptr;

    // State.
    bool isMinMode_ = false;
    bool isAdvancedExpanded_ = false;
    bool isRTDiagnosticsExpanded_ = false;
    platform::app::RunLoop::TimerId refreshTimer_ = 0;
    double currentRefreshInterval_ = 0;
    bool isUpdatingRealtimeStats_ = false;
    std::int64_t updateCounter_ = 0;
    std::uint64_t lastRTInit_ = 0;
    std::uint32_t lastRTUnderflow_ = 0;
    std::string cachedAddedLatency_;
    std::optional<std::int64_t> lastAddedLatencyDisplayUpdate_;
    std::string cachedOutput_;
    std::optional<std::int64_t> lastClockModeChangeTime_, lastRateFallbackChangeTime_, lastSampleRateChangeTime_;
    AudioObjectID lastCheckedSRDeviceID_ = 0;
    std::vector<std::uint32_t> supportedRates_;
    bool pendingPhaseTargetApply_ = false;
    policy::ExpertClickCounter expert_;
    double scrollHeight_ = 0;
    bool loaded_ = false;
};

// The accordion chevron of a toggle: "chevron.down" when expanded, else "chevron.right", 11 × 11.

}  // namespace panel
