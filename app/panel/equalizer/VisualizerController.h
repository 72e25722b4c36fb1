#pragma once
// The panel's equalizer card and the driver of its live views: seven band sliders whose gains the
// plug-in applies, the presets (the user preset stores the current gains on an Alt-click, the
// key that stands for Option here), the switch in the title, two clip LEDs, and on every refresh
// tick the spectrum strip and the level meter.
//
// The gains and the switch are read from the user defaults once at creation and sent to the
// plug-in then, and written back on every change. The spectrum and level views belong to the
// panel; the controller only feeds them. Main thread only.

#include <QObject>
#include <QPointer>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "app/panel/controller/PanelSections.h"
#include "app/panel/equalizer/EqualizerRules.h"
#include "platform/app/RunLoop.h"

class QWidget;

namespace shell {
class AppDelegate;
}

namespace panel {

class ClipLedView;
class EQSliderView;
class EQPresetButton;
class OptimizerTitleButton;
class AlphaFade;

class VisualizerController final : public VisualizerSection {
public:
    VisualizerController(shell::AppDelegate& app, SpectrumView* spectrumView, LevelMeterView* levelMeterView);
    ~VisualizerController() override;
    VisualizerController(const VisualizerController&) = delete;
    VisualizerController& operator=(const VisualizerController&) = delete;

    QWidget* optimizerView() override;
    void update() override;
    void setMuted(bool muted) override;
    void updateTimerForAnalyzer(bool enabled) override;

    void setOptimizerEnabled(bool enabled);
    void toggleOptimizer();
    bool optimizerEnabled() const { return optimizerEnabled_; }
    // The actions of the card's controls.
    void applyPreset(EQPresetButton& sender);
    void onEqSliderChanged(EQSliderView& sender);

    // For inspection.
    const eq::Gains& gains() const { return optimizerEqGains_; }
    EQSliderView* slider(std::size_t band) const { return optimizerEqSliders_.at(band); }
    EQPresetButton* presetButton(std::string_view name) const;
    OptimizerTitleButton* titleButton() const { return optimizerTitleBtn_; }
    ClipLedView* clipLed(bool right) const { return right ? clipLedR_ : clipLedL_; }
    const AlphaFade& presetsRowFade() const { return *presetsFade_; }
    const AlphaFade& slidersRowFade() const { return *slidersFade_; }
    const std::vector<float>& magnitudes() const { return magBuffer_; }
    // Peak left, peak right, RMS left, RMS right, as last given to the meter.
    std::array<float, 4> lastLevels() const { return {lastPeakL_, lastPeakR_, lastRmsL_, lastRmsR_}; }

private:
    void loadOptimizerSettings();
    void saveOptimizerSettings();
    void buildOptimizerView();
    void setupSpectrumClickHandler();
    void updatePresetButtonsEnabled();
    double titleAlpha() const;
    std::string localizedOr(std::string_view key, std::string_view english) const;

    shell::AppDelegate& app_;
    platform::app::CancelScope scope_;
    // The receiver of the card's button signals: they end with the controller.
    std::unique_ptr<QObject> signalContext_;
    std::vector<float> magBuffer_;
    float lastPeakL_ = 0, lastPeakR_ = 0, lastRmsL_ = 0, lastRmsR_ = 0;
    std::array<EQSliderView*, eq::kBandCount> optimizerEqSliders_{};
    eq::Gains optimizerEqGains_{};
    OptimizerTitleButton* optimizerTitleBtn_ = nullptr;
    QWidget* presetsRow_ = nullptr;
    QWidget* slidersRow_ = nullptr;
    AlphaFade* presetsFade_ = nullptr;
    AlphaFade* slidersFade_ = nullptr;
    std::vector<EQPresetButton*> presetButtons_;
    // The card: the section's until the panel adopts it, then the panel's.
    QPointer<QWidget> optimizerMainContainer_;
    ClipLedView* clipLedL_ = nullptr;
    ClipLedView* clipLedR_ = nullptr;
    eq::ClipHold clipHoldL_, clipHoldR_;
    bool muted_ = false;
    bool optimizerEnabled_ = true;
    QPointer<SpectrumView> spectrumView_;
    QPointer<LevelMeterView> levelMeterView_;
};

// The factory the panel controller's `PanelSectionFactory::visualizer` calls.
std::unique_ptr<VisualizerSection> makeVisualizerSection(shell::AppDelegate& app, SpectrumView* spectrumView,
                                                         LevelMeterView* levelMeterView);

}  // namespace panel
