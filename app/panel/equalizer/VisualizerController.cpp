/*
 * Builds the equalizer card, carries its gains, switch and presets between the controls, the user
 * defaults and the plug-in, and feeds the spectrum and level views on each refresh. Settings are
 * loaded before the card is built, since its sliders and fades start from them. A control's action
 * changes the member first, then sends it to the plug-in, then saves. The refresh reads live data
 * while isQuorraToneDefault is set and otherwise lets the last values decay. The card's widgets
 * are held as raw pointers that die with it, so optimizerMainContainer_ tells whether they may
 * still be used.
 */
#include "app/panel/equalizer/VisualizerController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/engine/AudioForwarder.h"
#include "app/engine/SettingsApi.h"
#include "app/engine/SpectrumAnalyzer.h"
#include "app/engine/SpectrumBands.h"
#include "app/engine/StatsReaders.h"
#include "app/panel/equalizer/EQButtons.h"
#include "app/panel/equalizer/EQSliderView.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Localization.h"

namespace panel {

namespace {
constexpr double kFadeSeconds = 0.2;
constexpr double kUserSavedBlinkSeconds = 0.08;
constexpr std::size_t kSpectrumCapacity = 64;
constexpr std::size_t kInitialBands = 20;
constexpr int kSliderWidth = 30;
constexpr int kSliderHeight = 80;
constexpr int kBandLabelWidth = 34;
constexpr int kClipLedSize = 4;
constexpr int kClipLedSpacing = 2;

// The band index is part of the key, so reordering the bands would attach stored gains to other
// frequencies.
std::string eqGainKey(std::size_t band) { return shell::defaultsKey("OPTIMIZER_EqGain_" + std::to_string(band)); }
std::string userGainKey(std::size_t band) { return shell::defaultsKey("OPTIMIZER_UserGain_" + std::to_string(band)); }
const std::string& enabledKey() {
    static const std::string key = shell::defaultsKey("OPTIMIZER_Enabled");
    return key;
}

QFont systemFont(int pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The header holds the title and five buttons in 240 points: the fixed look's sans face is wide,
// its condensed cut fits them as the platform's narrower system face would.
QFont headerFont(int pixels) {
    QFont font = systemFont(pixels, QFont::Bold);
    font.setStretch(QFont::Condensed);
    return font;
}

// A gain never stored reads as 0 dB, so an unsaved user preset loads flat.
float storedGain(const platform::app::UserDefaults& defaults, const std::string& key) {
    return defaults.exists(key) ? eq::sanitizeStoredGain(defaults.real(key)) : 0.0f;
}
}  // namespace

VisualizerController::VisualizerController(shell::AppDelegate& app, SpectrumView* spectrumView,
                                           LevelMeterView* levelMeterView)
    : app_(app),
      signalContext_(std::make_unique<QObject>()),
      magBuffer_(kInitialBands, 0.0f),
      spectrumView_(spectrumView),
      levelMeterView_(levelMeterView) {
    loadOptimizerSettings();
    buildOptimizerView();
    setupSpectrumClickHandler();
}

// The spectrum view and an adopted card can outlive the controller, so the callbacks that hold
// this are removed from them; button signals end with signalContext_. If the panel has already
// destroyed the card, the guarded pointer is null and its sliders are not touched.
VisualizerController::~VisualizerController() {
    if (spectrumView_) spectrumView_->setOnClicked({});
    if (!optimizerMainContainer_) return;
    if (optimizerMainContainer_->parent() == nullptr) {
        delete optimizerMainContainer_.data();  // never adopted by the panel
        return;
    }
    for (EQSliderView* s : optimizerEqSliders_) s->setAction({});
}

QWidget* VisualizerController::optimizerView() { return optimizerMainContainer_; }

EQPresetButton* VisualizerController::presetButton(std::string_view name) const {
    for (EQPresetButton* b : presetButtons_)
        if (b->text().toStdString() == name) return b;
    return nullptr;
}

// A lookup that gives nothing or just repeats the key counts as missing and yields the English
// text.
std::string VisualizerController::localizedOr(std::string_view key, std::string_view english) const {
    std::string text = app_.localized(key);
    return text.empty() || text == key ? std::string(english) : text;
}

// ---- settings ----

void VisualizerController::loadOptimizerSettings() {
    // Each gain goes to the plug-in even when it is the default 0, so the plug-in's state matches
    // the card from the start.
    const auto& defaults = app_.services().defaults;
    for (std::size_t band = 0; band < eq::kBandCount; ++band) {
        optimizerEqGains_[band] = storedGain(defaults, eqGainKey(band));
        QuorraToneRTSetOptimizerEqGain(static_cast<std::uint32_t>(band), optimizerEqGains_[band]);
    }
    optimizerEnabled_ = defaults.exists(enabledKey()) ? defaults.boolean(enabledKey()) : true;
    QuorraToneRTSetOptimizerEnabled(optimizerEnabled_);
}

// Writes the whole set, whichever value changed, and synchronizes; a slider drag comes here on
// every drag event.
void VisualizerController::saveOptimizerSettings() {
    auto& defaults = app_.services().defaults;
    for (std::size_t band = 0; band < eq::kBandCount; ++band) defaults.setFloat(eqGainKey(band), optimizerEqGains_[band]);
    defaults.setBool(enabledKey(), optimizerEnabled_);
    defaults.synchronize();
}

// ---- the card ----

void VisualizerController::buildOptimizerView() {
    if (optimizerMainContainer_) return;
    auto* card = new QWidget;
    optimizerMainContainer_ = card;
    auto* cardLayout = new QGridLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(new EQBackgroundView(card), 0, 0);

    auto* content = new QWidget(card);
    // Same grid cell as the background: the content overlaps it, and lies on top because it was
    // created later.
    cardLayout->addWidget(content, 0, 0);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(10, 12, 10, 12);
    stack->setSpacing(6);

    // Header: title, clip LEDs, room, presets. The LEDs' widgets are larger than the LEDs by
    // their glow's overhang; the spacings around them make up for it.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 0, 14, 0);
    header->setSpacing(0);
    stack->addLayout(header);

    optimizerTitleBtn_ = new OptimizerTitleButton(content);
    optimizerTitleBtn_->setText(QString::fromStdString(app_.localized("TITLE_OPTIMIZER")));
    optimizerTitleBtn_->setFont(headerFont(9));
    optimizerTitleBtn_->setContentTint(colors::white.withAlpha(titleAlpha()), 0);
    QObject::connect(optimizerTitleBtn_, &QAbstractButton::clicked, signalContext_.get(), [this] { toggleOptimizer(); });
    header->addWidget(optimizerTitleBtn_);

    auto* leds = new QWidget(content);
    const int ledBox = kClipLedSize + 2 * kGlowOverhang;
    // With an overhang of g the box is 10 + 2g wide: the left LED covers g to g + 4, the right one
    // g + 6 to g + 10, and g stays free on each side for the glow.
    leds->setFixedSize(ledBox + kClipLedSize + kClipLedSpacing, ledBox);
    clipLedL_ = new ClipLedView(QRect(kGlowOverhang, kGlowOverhang, kClipLedSize, kClipLedSize), leds);
    clipLedR_ = new ClipLedView(
        QRect(kGlowOverhang + kClipLedSize + kClipLedSpacing, kGlowOverhang, kClipLedSize, kClipLedSize), leds);
    header->addSpacing(8 - kGlowOverhang);
    header->addWidget(leds);
    header->addSpacing(8 - kGlowOverhang);
    header->addStretch(1);

    presetsRow_ = new QWidget(content);
    auto* presets = new QHBoxLayout(presetsRow_);
    presets->setContentsMargins(0, 0, 0, 0);
    presets->setSpacing(4);
    for (const eq::Preset& preset : eq::eqPresets()) {
        auto* button = new EQPresetButton(presetsRow_);
        button->setText(QString::fromUtf8(preset.name.data(), static_cast<int>(preset.name.size())));
        button->setFont(headerFont(8));
        if (preset.isUser)
            button->setToolTip(QString::fromStdString(
                localizedOr("TOOLTIP_EQ_USER_PRESET", "Click to load, Alt+Click to save Current to USER")));
        QObject::connect(button, &QAbstractButton::clicked, signalContext_.get(), [this, button] { applyPreset(*button); });
        presets->addWidget(button);
        presetButtons_.push_back(button);
    }
    presetsFade_ = new AlphaFade(presetsRow_);
    presetsFade_->setAlpha(optimizerEnabled_ ? 1.0 : 0.3, 0);
    updatePresetButtonsEnabled();
    header->addWidget(presetsRow_);

    // Sliders: equal columns, each a slider over its band's label.
    slidersRow_ = new QWidget(content);
    auto* sliders = new QHBoxLayout(slidersRow_);
    sliders->setContentsMargins(4, 0, 4, 0);
    sliders->setSpacing(0);
    for (std::size_t band = 0; band < eq::kBandCount; ++band) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* slider = new EQSliderView(QRect(0, 0, kSliderWidth, kSliderHeight), slidersRow_);
        slider->setFixedSize(kSliderWidth, kSliderHeight);
        slider->setMinValue(eq::kMinGainDb);
        slider->setMaxValue(eq::kMaxGainDb);
        // A value set from code sends no action, so filling the sliders does not write the
        // settings back.
        slider->setDoubleValue(optimizerEqGains_[band]);
        slider->setTag(static_cast<std::int64_t>(band));
        slider->setEnabled(optimizerEnabled_);
        slider->setAction([this](EQSliderView& s) { onEqSliderChanged(s); });
        column->addWidget(slider, 0, Qt::AlignHCenter);
        auto* label = new QLabel(QString::fromUtf8(eq::kBandLabels[band].data(),
                                                   static_cast<int>(eq::kBandLabels[band].size())),
                                 slidersRow_);
        label->setFont(systemFont(9, QFont::Medium));
        label->setAlignment(Qt::AlignHCenter);
        label->setFixedWidth(kBandLabelWidth);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, layers::toQColor(colors::tertiaryLabelColor));
        label->setPalette(palette);
        column->addWidget(label, 0, Qt::AlignHCenter);
        column->addStretch(1);
        sliders->addLayout(column, 1);
        optimizerEqSliders_[band] = slider;
    }
    slidersFade_ = new AlphaFade(slidersRow_);
    slidersFade_->setAlpha(optimizerEnabled_ ? 1.0 : 0.3, 0);
    stack->addWidget(slidersRow_);
}

void VisualizerController::setupSpectrumClickHandler() {
    if (!spectrumView_) return;
    // The analyzer is fetched anew on each click, so one that did not exist at creation is found
    // later; without one the click does nothing. The view follows the analyzer's new state.
    spectrumView_->setOnClicked([this] {
        const auto analyzer = GetSpectrumAnalyzer();
        if (!analyzer) return;
        const bool next = !analyzer->IsEnabled();
        analyzer->SetEnabled(next);
        if (spectrumView_) spectrumView_->setEnabled(next);
        updateTimerForAnalyzer(next);
    });
}

// Muting wins over the switch: 0.15 when muted, otherwise 0.8 on and 0.3 off.
double VisualizerController::titleAlpha() const {
    if (muted_) return 0.15;
    return optimizerEnabled_ ? 0.8 : 0.3;
}

void VisualizerController::updatePresetButtonsEnabled() {
    for (EQPresetButton* b : presetButtons_) b->setEnabled(optimizerEnabled_ && !muted_);
}

// ---- actions ----

void VisualizerController::onEqSliderChanged(EQSliderView& sender) {
    const auto band = static_cast<std::size_t>(sender.tag());
    // A negative tag becomes a huge unsigned number in the cast, so this one test rejects both
    // ends.
    if (band >= eq::kBandCount) return;
    optimizerEqGains_[band] = static_cast<float>(sender.doubleValue());
    QuorraToneRTSetOptimizerEqGain(static_cast<std::uint32_t>(band), optimizerEqGains_[band]);
    saveOptimizerSettings();
}

void VisualizerController::toggleOptimizer() { setOptimizerEnabled(!optimizerEnabled_); }

void VisualizerController::setOptimizerEnabled(bool enabled) {
    // An unchanged state writes nothing; without the card the title, sliders and fades used below
    // no longer exist.
    if (enabled == optimizerEnabled_ || !optimizerMainContainer_) return;
    optimizerEnabled_ = enabled;
    QuorraToneRTSetOptimizerEnabled(enabled);
    saveOptimizerSettings();

    optimizerTitleBtn_->setContentTint(colors::white.withAlpha(enabled ? 0.8 : 0.3), 0);
    for (EQSliderView* s : optimizerEqSliders_) s->setEnabled(enabled);
    updatePresetButtonsEnabled();
    slidersFade_->setAlpha(enabled ? 1.0 : 0.3, kFadeSeconds);
    presetsFade_->setAlpha(enabled ? 1.0 : 0.3, kFadeSeconds);
}

void VisualizerController::applyPreset(EQPresetButton& sender) {
    // The button's text is the lookup key, so it must stay the table's name and not be translated.
    const auto preset = eq::presetNamed(sender.text().toStdString());
    if (!preset || !optimizerMainContainer_) return;
    auto& defaults = app_.services().defaults;
    eq::Gains gains = preset->gains;
    if (preset->isUser) {
        // Alt-click only stores: the current gains go to the user keys, and the return below keeps
        // the sliders and the plug-in as they are.
        if (sender.clickModifiers().testFlag(Qt::AltModifier)) {
            for (std::size_t band = 0; band < eq::kBandCount; ++band)
                defaults.setFloat(userGainKey(band), optimizerEqGains_[band]);
            defaults.synchronize();
            // A short blink says the gains were stored.
            sender.setAlpha(0.2, kUserSavedBlinkSeconds);
            // The button dims for 0.08 s and then returns over another 0.08 s; it may be destroyed
            // in between, so the timer holds a guarded pointer.
            QPointer<EQPresetButton> button(&sender);
            app_.services().runLoop.after(kUserSavedBlinkSeconds, scope_.wrap([button] {
                if (button) button->setAlpha(1.0, kUserSavedBlinkSeconds);
            }));
            return;
        }
        // The table's user entry has no gains of its own; they come from the user keys, a missing
        // band as 0.
        for (std::size_t band = 0; band < eq::kBandCount; ++band) gains[band] = storedGain(defaults, userGainKey(band));
    }
    for (std::size_t band = 0; band < eq::kBandCount; ++band) {
        optimizerEqGains_[band] = gains[band];
        // The slider sends no action for this, so the gain is handed to the plug-in here and saved
        // once after the loop, instead of once per band.
        optimizerEqSliders_[band]->setDoubleValue(gains[band]);
        QuorraToneRTSetOptimizerEqGain(static_cast<std::uint32_t>(band), gains[band]);
    }
    saveOptimizerSettings();
}

// This method itself sends nothing to the plug-in and stores nothing; it changes the look and what
// can be clicked, so unmuting brings back the state kept in optimizerEnabled_.
void VisualizerController::setMuted(bool muted) {
    muted_ = muted;
    if (spectrumView_) spectrumView_->setMuted(muted);
    if (levelMeterView_) levelMeterView_->setMuted(muted);
    if (!optimizerMainContainer_) return;
    for (EQSliderView* s : optimizerEqSliders_) s->setMuted(muted);
    optimizerTitleBtn_->setEnabled(!muted);
    updatePresetButtonsEnabled();
    optimizerTitleBtn_->setContentTint(colors::white.withAlpha(titleAlpha()), kFadeSeconds);
    presetsFade_->setAlpha(muted || !optimizerEnabled_ ? 0.3 : 1.0, kFadeSeconds);
}

void VisualizerController::updateTimerForAnalyzer(bool enabled) {
    if (spectrumView_) spectrumView_->setEnabled(enabled);
}

// ---- the refresh tick ----

void VisualizerController::update() {
    // Both views are needed below; once either is gone the tick does nothing, clip holds included.
    if (!spectrumView_ || !levelMeterView_) return;
    if (app_.isQuorraToneDefault) {
        float bands[kSpectrumCapacity];
        std::uint32_t count = 0;
        // The plug-in's bands come first. A reported count above the array's 64 is cut to it,
        // which keeps assign inside the array, and the buffer takes on the new band count.
        if (QuorraToneRTReadSpectrumBands(bands, kSpectrumCapacity, &count) && count > 0) {
            magBuffer_.assign(bands, bands + std::min<std::size_t>(count, kSpectrumCapacity));
        } else if (const auto analyzer = GetSpectrumAnalyzer(); analyzer && analyzer->IsEnabled()) {
            // Fallback when the plug-in gives no bands. If the analyzer is off too, the buffer
            // keeps its last values and these are shown again.
            analyzer->GetMagnitudes(magBuffer_);
        }
        if (!magBuffer_.empty()) spectrumView_->setMagnitudes(magBuffer_.data(), magBuffer_.size());

        float peakL = 0, peakR = 0, rmsL = 0, rmsR = 0;
        // The levels are kept as well as shown, since the decay further down starts from them; a
        // disabled meter or failed read leaves the previous ones.
        if (levelMeterView_->enabled() && QuorraToneRTReadOutputLevels(&peakL, &peakR, &rmsL, &rmsR)) {
            levelMeterView_->setLevelsWithPeakL(peakL, peakR, rmsL, rmsR);
            lastPeakL_ = peakL;
            lastPeakR_ = peakR;
            lastRmsL_ = rmsL;
            lastRmsR_ = rmsR;
        }

        bool clipL = false, clipR = false;
        // A failed read counts as no clip, whatever it left in the flags.
        if (!QuorraToneRTReadOptimizerClipped(&clipL, &clipR)) clipL = clipR = false;
        // Ticked outside the card test, so a hold runs out even without the card, and the meter
        // gets the same state as the LEDs.
        const bool litL = clipHoldL_.tick(clipL);
        const bool litR = clipHoldR_.tick(clipR);
        if (optimizerMainContainer_) {
            clipLedL_->setActive(litL);
            clipLedR_->setActive(litR);
        }
        levelMeterView_->setClippedL(litL, litR);
        return;
    }

    // Another device is the default output: the display falls away; the clip LEDs hold.
    eq::decayMagnitudes(magBuffer_);
    spectrumView_->setMagnitudes(magBuffer_.data(), magBuffer_.size());
    // From full scale 1.0 a peak runs 0.8, 0.64 and so on, and reaches exactly 0 on the 31st tick;
    // an RMS level takes 46.
    lastPeakL_ = eq::decayPeak(lastPeakL_);
    lastPeakR_ = eq::decayPeak(lastPeakR_);
    lastRmsL_ = eq::decayRms(lastRmsL_);
    lastRmsR_ = eq::decayRms(lastRmsR_);
    levelMeterView_->setLevelsWithPeakL(lastPeakL_, lastPeakR_, lastRmsL_, lastRmsR_);
}

std::unique_ptr<VisualizerSection> makeVisualizerSection(shell::AppDelegate& app, SpectrumView* spectrumView,
                                                         LevelMeterView* levelMeterView) {
    return std::make_unique<VisualizerController>(app, spectrumView, levelMeterView);
}

}  // namespace panel
