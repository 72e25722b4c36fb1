#pragma once
// The sections the panel controller builds into its stacks, each behind an interface so the
// controller is whole without them: a section it has no factory for is absent, and every call to
// an absent section does nothing. Each section's own folder implements its interface; `main`
// and the gallery hand the controller a `PanelSectionFactory` that makes them.
//
// Main thread only. A section is made anew by every build of the panel and owned by the
// controller; the views it creates belong to the stack it was attached to.

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/coreaudio/CoreAudio.h"

namespace shell {
class AppDelegate;
}

namespace panel {

class SpectrumView;
class LevelMeterView;

using Localize = std::function<std::string(std::string_view key)>;

// --- the equalizer card and the live views (VisualizerController) ---
class VisualizerSection {
public:
    virtual ~VisualizerSection() = default;
    // The equalizer card, owned by the section until the controller adds it to its stack.
    virtual QWidget* optimizerView() = 0;
    virtual void update() = 0;  // every refresh tick
    virtual void setMuted(bool muted) = 0;
    virtual void updateTimerForAnalyzer(bool enabled) = 0;
};

// --- output destinations (OutputDestinationSectionController) and the compact popup ---
// The actions the section's controls send to the panel controller.
class OutputSectionTarget {
public:
    virtual ~OutputSectionTarget() = default;
    virtual void onSelectSystemOutput(AudioObjectID device) = 0;
    virtual void onSelectDevice(AudioObjectID device) = 0;
    virtual void onSelectOutputChannelPair(std::uint32_t channelBase) = 0;
};

class OutputSection {
public:
    virtual ~OutputSection() = default;
    virtual void attachToStackView(QBoxLayout* stack) = 0;
    virtual void setMinMode(bool minMode) = 0;
    // Returns the status text of the forward selection.
    virtual std::string reloadDeviceSections(bool showOtherVirtual, AudioObjectID preferredOutputID,
                                             const std::optional<std::string>& preferredOutputName,
                                             std::uint32_t outputChannelBase) = 0;
    virtual void syncForwardSelectionIfNeeded(const std::optional<std::string>& preferredOutputName,
                                              bool isQuorraToneDefault) = 0;
    // The compact popup lives in the panel's fixed area; the section fills it and answers it.
    virtual void updateCompactOutputPopup(QComboBox* popup, const std::string& displayTitle) = 0;
    virtual void onCompactOutputPopupChanged(QComboBox* popup) = 0;
};

// --- General Settings (GeneralSettingsController) ---
class GeneralSectionTarget {
public:
    virtual ~GeneralSectionTarget() = default;
    virtual void onUIFPSChanged(int fps) = 0;
    virtual void onPowerSavingTimeoutChanged(int seconds) = 0;
    virtual void onResetToDefaults() = 0;
    virtual void onUninstallDriver() = 0;
    virtual void onFullUninstall() = 0;
};

class GeneralSection {
public:
    virtual ~GeneralSection() = default;
    virtual QWidget* toggleButton() = 0;
    virtual QWidget* stackView() = 0;
    virtual QComboBox* uiFpsPopup() = 0;
    virtual QComboBox* powerSavingPopup() = 0;
    virtual void updateUI() = 0;
    virtual void setSectionVisible(bool visible) = 0;
    virtual void setExpertModeEnabled(bool enabled) = 0;
};

// --- Advanced Settings (AdvancedSettingsAccordionController) and its engine-setting actions ---
// What the accordion's actions reach in the panel controller.
class AdvancedSectionHost {
public:
    virtual ~AdvancedSectionHost() = default;
    virtual std::string localized(std::string_view key) = 0;
    // The change stamps the full refresh reads (monotonic seconds).
    virtual void stampSampleRateChange() = 0;
    virtual void stampClockModeChange() = 0;
    virtual void stampRateFallbackChange() = 0;
    // Set when a playback-standby phase target could not be sent; the tick retries it.
    virtual void setPendingPlaybackStandbyPhaseTargetApply(bool pending) = 0;
    virtual void updateUI() = 0;
    virtual void onResetAccessibility() = 0;
    // The accordion's Advanced Settings toggle: the controller keeps and stores the expansion.
    virtual void toggleAdvanced() {}
};

// The accordion's popups that the panel's refresh selects itself.
enum class AdvancedPopup { SampleRate, ClockMode, RateFallback, PublishChunk };

class AdvancedSection {
public:
    virtual ~AdvancedSection() = default;
    virtual QWidget* toggleButton() = 0;
    virtual QWidget* contentStack() = 0;
    virtual QWidget* resetAccessibilityRow() = 0;
    virtual QComboBox* popup(AdvancedPopup which) = 0;
    virtual void setExpanded(bool expanded) = 0;
    virtual void setDeveloperSettingsVisible(bool visible) = 0;
    virtual void syncDriverBackedControlsIfAvailable() = 0;
    // Sends the playback-standby phase target; false when it could not be sent.
    virtual bool applyPlaybackStandbyPhaseTarget() = 0;
    // The General Settings section's power-saving popup: an engine setting like the rows here.
    virtual void onPowerSavingTimeoutChanged(int seconds) = 0;
};

// --- RT Diagnostics (RTDiagnosticsController) ---
class DiagnosticsSection {
public:
    virtual ~DiagnosticsSection() = default;
    virtual void updateWithCounter(std::int64_t counter, double refreshInterval, bool statsChanged,
                                   bool isExpanded) = 0;
    virtual void copyStats() = 0;
    virtual void resetStats() = 0;
};

// Every factory may be empty: that section is then absent.
struct PanelSectionFactory {
    std::function<std::unique_ptr<VisualizerSection>(SpectrumView* spectrum, LevelMeterView* meter)> visualizer;
    std::function<std::unique_ptr<OutputSection>(int width, OutputSectionTarget& target, Localize localize)> output;
    std::function<std::unique_ptr<GeneralSection>(int width, GeneralSectionTarget& target,
                                                  std::function<void()> refreshLayout)>
        general;
    // Seeds the stored engine settings from the plug-in before the accordion is built.
    std::function<void()> syncDriverBackedDefaultsForStartup;
    // Builds its accordions into `parent` itself.
    std::function<std::unique_ptr<AdvancedSection>(QBoxLayout* parent, int width, AdvancedSectionHost& host,
                                                   bool expanded, std::function<void()> refreshLayout)>
        advanced;
    // Labels under "elapsed", "build", "health", "rateControl", "driverLatency", "syncInfo",
    // "engineStatus", "ppm", "power", "phase"; buttons under "copy" and "clear".
    std::function<std::unique_ptr<DiagnosticsSection>(const std::map<std::string, QLabel*>& labels,
                                                      const std::map<std::string, QPushButton*>& buttons)>
        diagnostics;
};

}  // namespace panel
