// The equalizer card and the live views against the real plug-in on the simulated machine: what
// the card sends at creation, stored gains as they are read back, a slider drag that the plug-in's
// equalizer applies to what the speakers play, the presets and the user preset, the switch and
// mute, the clip LEDs and the display falling away, and screenshots of the card in both languages.

#include <QHBoxLayout>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "app/panel/equalizer/EQButtons.h"
#include "app/panel/equalizer/EQSliderView.h"
#include "app/panel/equalizer/VisualizerController.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/shell/Localization.h"
#include "protocol/RTFFTBands.h"
#include "tests/audioserver/support/CaptureLevels.h"
#include "tests/panel/equalizer/EqTestSupport.h"
#include "tests/shell/support/ShellSim.h"
#include "tools/gallery/Screenshot.h"

namespace panel {
namespace {

using eq::Gains;

// Widget y of a layer y on an 80-high slider.
double widgetY(double layerY) { return 80 - layerY; }

class VisualizerOnPlugin : public shelltest::ShellSimTest {
protected:
    void SetUp() override {
        eqtest::application();
        spectrum_ = std::make_unique<SpectrumView>(QRect(0, 0, 288, 32));
        meter_ = std::make_unique<LevelMeterView>(QRect(0, 0, 260, 20));
        ShellSimTest::SetUp();
        speed_ = 2;
        bootPlugin();
        if (HasFatalFailure()) return;
        speakers_ = system_.memoryCapture("speakers");
        ASSERT_NE(speakers_, nullptr);
    }
    void TearDown() override {
        controller_.reset();
        spectrum_.reset();
        meter_.reset();
        ShellSimTest::TearDown();
    }

    VisualizerController& makeController() {
        if (!delegate_) makeDelegate();
        controller_ = std::make_unique<VisualizerController>(*delegate_, spectrum_.get(), meter_.get());
        card_ = controller_->optimizerView();
        card_->setFixedWidth(288);
        card_->show();  // laid out, so clicks land on the buttons
        return *controller_;
    }

    Gains blockGains() {
        QuorraToneRTUpdateStatsSnapshot();
        Gains g{};
        for (std::size_t band = 0; band < eq::kBandCount; ++band)
            g[band] = QuorraToneRTOptimizerEqGain(static_cast<std::uint32_t>(band));
        return g;
    }
    Gains sliderValues() const {
        Gains g{};
        for (std::size_t band = 0; band < eq::kBandCount; ++band)
            g[band] = static_cast<float>(controller_->slider(band)->doubleValue());
        return g;
    }
    Gains stored(const char* name) const {
        Gains g{};
        for (std::size_t band = 0; band < eq::kBandCount; ++band)
            g[band] = defaults_.single(shell::defaultsKey(std::string(name) + std::to_string(band)));
        return g;
    }
    void click(const char* preset, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        EQPresetButton* button = controller_->presetButton(preset);
        ASSERT_NE(button, nullptr) << preset;
        QTest::mouseClick(button, Qt::LeftButton, modifiers, button->rect().center());
    }
    // One refresh tick of the panel: the heartbeat kept fresh, the machine moved on, the snapshot
    // read, then the views fed.
    void tick(double seconds = 1.0 / 30) {
        QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(platform::clock().wallMillis()));
        run(seconds);
        QuorraToneRTUpdateStatsSnapshot();
        controller_->update();
    }

    audioserver::MemoryCaptureRing* speakers_ = nullptr;
    // Made once the application object exists.
    std::unique_ptr<SpectrumView> spectrum_;
    std::unique_ptr<LevelMeterView> meter_;
    std::unique_ptr<VisualizerController> controller_;
    QWidget* card_ = nullptr;
};

TEST_F(VisualizerOnPlugin, FirstLaunchSendsFlatGainsAndTheSwitchOn) {
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QuorraToneRTSetOptimizerEqGain(2, 5));
    ASSERT_TRUE(QuorraToneRTSetOptimizerEnabled(false));
    auto& c = makeController();
    EXPECT_EQ(c.gains(), Gains{});
    EXPECT_EQ(sliderValues(), Gains{});
    EXPECT_EQ(blockGains(), Gains{});
    EXPECT_TRUE(c.optimizerEnabled());
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_TRUE(QuorraToneRTOptimizerEnabled());
    EXPECT_FALSE(defaults_.exists("QuorraTone_OPTIMIZER_EqGain_0")) << "creation reads, it does not write";
}

TEST_F(VisualizerOnPlugin, StoredGainsAreClampedAndNonFiniteOnesReadZero) {
    if (HasFatalFailure()) return;
    struct Case {
        platform::app::DefaultsValue stored;
        float gain;
    };
    const Case cases[eq::kBandCount] = {
        {30.0, 12},
        {-99.0f, -12},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::string("loud"), 0},
        {4.5f, 4.5f},
        {std::numeric_limits<float>::infinity(), 0},
        {std::int64_t{3}, 3},
    };
    for (std::size_t band = 0; band < eq::kBandCount; ++band) {
        defaults_.set(shell::defaultsKey("OPTIMIZER_EqGain_" + std::to_string(band)), cases[band].stored);
        // The user preset's keys hold the same values, read when its button applies it.
        defaults_.set(shell::defaultsKey("OPTIMIZER_UserGain_" + std::to_string(band)), cases[band].stored);
    }
    defaults_.setBool("QuorraTone_OPTIMIZER_Enabled", false);
    Gains expected{};
    for (std::size_t band = 0; band < eq::kBandCount; ++band) expected[band] = cases[band].gain;

    auto& c = makeController();
    EXPECT_EQ(c.gains(), expected);
    EXPECT_EQ(sliderValues(), expected);
    EXPECT_EQ(blockGains(), expected);
    EXPECT_FALSE(c.optimizerEnabled());
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_FALSE(QuorraToneRTOptimizerEnabled());

    c.setOptimizerEnabled(true);  // the presets only work while it is on
    click("FLAT");
    ASSERT_EQ(blockGains(), Gains{});
    click("USER");
    EXPECT_EQ(c.gains(), expected);
    EXPECT_EQ(blockGains(), expected);
    EXPECT_EQ(stored("OPTIMIZER_EqGain_"), expected) << "what is saved is what was applied";
}

TEST_F(VisualizerOnPlugin, DraggingABandsSliderBoostsAToneAtItsCentreByTheSetGain) {
    if (HasFatalFailure()) return;
    // Band 3 peaks at 1 kHz, far from the shelves; a quiet tone keeps the soft clipper linear.
    constexpr std::size_t kBand = 3;
    auto& c = makeController();
    play({audioserver::TestSignal::Kind::Sine, 1000, 0, 1, 0.02, 0.25});
    if (HasFatalFailure()) return;
    testsupport::WindowLevels windows(*speakers_);
    const auto step = [this] { run(0.1); };
    const double flat = testsupport::steadyLevel(windows, [](double level) { return level > -50; }, step);
    ASSERT_TRUE(std::isfinite(flat)) << "the tone never settled at the output";

    // A press at 0 dB, then a drag up to +6 dB (layer y 56).
    EQSliderView& slider = *c.slider(kBand);
    eqtest::drag(slider, {{15, widgetY(40)}, {15, widgetY(50)}, {15, widgetY(56)}});
    EXPECT_FLOAT_EQ(c.gains()[kBand], 6.0f);
    EXPECT_FLOAT_EQ(defaults_.single("QuorraTone_OPTIMIZER_EqGain_3"), 6.0f);
    Gains expected{};
    expected[kBand] = 6;
    EXPECT_EQ(blockGains(), expected) << "only the dragged band changed in the block";

    const double boosted = testsupport::steadyLevel(windows, [&](double level) { return level > flat + 3; }, step);
    ASSERT_TRUE(std::isfinite(boosted)) << "the boost never reached the output (flat " << flat << " dB)";
    RecordProperty("gain_db", std::to_string(boosted - flat));
    EXPECT_NEAR(boosted - flat, 6.0, 0.1) << "flat " << flat << " dB, boosted " << boosted << " dB";

    // Back to within the detent of the centre: exactly 0 dB, and the tone is back where it was.
    eqtest::drag(slider, {{15, widgetY(40.5)}});
    EXPECT_EQ(blockGains(), Gains{});
    const double back = testsupport::steadyLevel(windows, [&](double level) { return level < boosted - 3; }, step);
    EXPECT_NEAR(back, flat, 0.02);
}

TEST_F(VisualizerOnPlugin, PresetsApplyAndAltClickStoresTheUserPreset) {
    if (HasFatalFailure()) return;
    auto& c = makeController();
    const Gains bass{2, 4, 1, 0, 0, 0, 0};
    click("BASS");
    EXPECT_EQ(c.gains(), bass);
    EXPECT_EQ(sliderValues(), bass);
    EXPECT_EQ(blockGains(), bass);
    EXPECT_EQ(stored("OPTIMIZER_EqGain_"), bass);

    // Alt stands for Option: it stores the current gains under the user preset and changes nothing.
    trace_.clear();
    click("USER", Qt::AltModifier);
    EXPECT_EQ(stored("OPTIMIZER_UserGain_"), bass);
    EXPECT_EQ(c.gains(), bass);
    EXPECT_EQ(blockGains(), bass);
    EXPECT_EQ(traceCount("set QuorraTone_OPTIMIZER_EqGain_0"), 0u) << "the band gains are not written";
    EQPresetButton& user = *c.presetButton("USER");
    EXPECT_DOUBLE_EQ(user.styleLayer().opacity(), 0.2) << "the button blinks";
    run(0.1);
    EXPECT_DOUBLE_EQ(user.styleLayer().opacity(), 1.0);

    const Gains vocal{-2, -1, 1.5f, 3, 3.5f, 1.5f, -1};
    click("VOCAL");
    EXPECT_EQ(blockGains(), vocal);
    click("USER");  // a plain click restores the stored gains everywhere
    EXPECT_EQ(c.gains(), bass);
    EXPECT_EQ(sliderValues(), bass);
    EXPECT_EQ(blockGains(), bass);
    EXPECT_EQ(stored("OPTIMIZER_EqGain_"), bass);

    // A title that names no preset does nothing.
    EQPresetButton stranger;
    stranger.setText("LOUD");
    c.applyPreset(stranger);
    EXPECT_EQ(c.gains(), bass);
}

TEST_F(VisualizerOnPlugin, SwitchAndMuteDimAndDisableTheRows) {
    if (HasFatalFailure()) return;
    auto& c = makeController();
    OptimizerTitleButton& title = *c.titleButton();
    EXPECT_EQ(title.text().toStdString(), "OPTIMIZER");
    const auto presetsEnabled = [&] {
        int n = 0;
        for (const auto& p : eq::eqPresets()) n += c.presetButton(p.name)->isEnabled();
        return n;
    };
    EXPECT_EQ(presetsEnabled(), 5);

    QTest::mouseClick(&title, Qt::LeftButton, Qt::NoModifier, title.rect().center());
    EXPECT_FALSE(c.optimizerEnabled());
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_FALSE(QuorraToneRTOptimizerEnabled());
    EXPECT_FALSE(defaults_.boolean("QuorraTone_OPTIMIZER_Enabled"));
    EXPECT_EQ(presetsEnabled(), 0);
    EXPECT_DOUBLE_EQ(c.presetsRowFade().alpha(), 0.3);
    EXPECT_DOUBLE_EQ(c.slidersRowFade().alpha(), 0.3);
    EXPECT_DOUBLE_EQ(c.slidersRowFade().presentedAlpha(), 1.0) << "the rows fade over 0.2 s";
    run(0.25);
    EXPECT_DOUBLE_EQ(c.slidersRowFade().presentedAlpha(), 0.3);
    EXPECT_DOUBLE_EQ(title.contentTint().a, 0.3);
    EXPECT_FALSE(c.slider(0)->enabled());
    eqtest::drag(*c.slider(0), {{15, widgetY(72)}});
    EXPECT_FLOAT_EQ(c.gains()[0], 0.0f) << "a disabled slider does not move";

    c.setMuted(true);
    EXPECT_FALSE(title.isEnabled());
    EXPECT_DOUBLE_EQ(title.contentTint().a, 0.15);
    EXPECT_TRUE(spectrum_->muted());
    EXPECT_TRUE(meter_->muted());
    EXPECT_TRUE(c.slider(6)->muted());
    c.setMuted(false);  // unmuted while off: the presets stay off
    EXPECT_TRUE(title.isEnabled());
    EXPECT_EQ(presetsEnabled(), 0);
    EXPECT_DOUBLE_EQ(c.presetsRowFade().alpha(), 0.3);
    EXPECT_DOUBLE_EQ(title.contentTint().a, 0.3);

    c.toggleOptimizer();
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_TRUE(QuorraToneRTOptimizerEnabled());
    EXPECT_EQ(presetsEnabled(), 5);
    EXPECT_DOUBLE_EQ(c.presetsRowFade().alpha(), 1.0);
    EXPECT_DOUBLE_EQ(c.slidersRowFade().alpha(), 1.0);
    c.setMuted(true);  // muted while on: presets off, sliders row keeps its alpha
    EXPECT_EQ(presetsEnabled(), 0);
    EXPECT_DOUBLE_EQ(c.presetsRowFade().alpha(), 0.3);
    EXPECT_DOUBLE_EQ(c.slidersRowFade().alpha(), 1.0);
    click("BASS");
    EXPECT_EQ(c.gains(), Gains{}) << "a disabled preset button sends nothing";
}

TEST_F(VisualizerOnPlugin, ClipLedsHoldWhileTheDisplayFallsAwayFromAnotherDefault) {
    if (HasFatalFailure()) return;
    auto& c = makeController();
    ASSERT_NE(delegate_, nullptr);
    delegate_->isQuorraToneDefault = true;
    click("FLAT");
    // +12 dB on the band of a loud 1 kHz tone drives the equalizer's output past full scale.
    eqtest::drag(*c.slider(3), {{15, widgetY(72)}});
    play({audioserver::TestSignal::Kind::Sine, 1000, 0, 1, 0.5, 0.25});
    if (HasFatalFailure()) return;
    bool lit = false, live = false;
    for (int i = 0; i < 300 && !(lit && live); ++i) {
        tick();
        lit = c.clipLed(false)->active() && c.clipLed(true)->active();
        live = meter_->peakL() > 0.1f && spectrum_->barCount() == kRTFFTBandCount;
    }
    ASSERT_TRUE(lit) << "no clip was reported";
    ASSERT_TRUE(live) << "no levels or bands were published";
    EXPECT_TRUE(meter_->clippedL() && meter_->clippedR());
    const float peakL = meter_->peakL();

    // Another device becomes the default: levels and bands fall to 0, the LEDs stay lit.
    delegate_->isQuorraToneDefault = false;
    int ticks = 0;
    for (; ticks < 120; ++ticks) {
        tick();
        bool zero = c.lastLevels() == std::array<float, 4>{};
        for (const float m : c.magnitudes()) zero = zero && m == 0;
        if (zero) break;
    }
    EXPECT_LT(ticks, 120) << "the display never reached 0";
    // The meter passes on only moves of 0.0015 or more, so it may rest just above 0.
    EXPECT_LT(meter_->peakL(), 0.0015f);
    EXPECT_LT(meter_->peakL(), peakL);
    EXPECT_TRUE(c.clipLed(false)->active() && c.clipLed(true)->active());

    // The tone stops while another device is the default, and its last clips drain. The plug-in's
    // flags stay up until read, so the first tick back on the virtual device reports one clip:
    // the LEDs stay lit for that tick and ten more, then go dark for good.
    play({audioserver::TestSignal::Kind::Silence});
    if (HasFatalFailure()) return;
    eqtest::drag(*c.slider(3), {{15, widgetY(40)}});
    run(2.0);
    delegate_->isQuorraToneDefault = true;
    for (int i = 0; i < 11; ++i) {
        tick();
        EXPECT_TRUE(c.clipLed(false)->active() && c.clipLed(true)->active()) << "tick " << i;
    }
    for (int i = 0; i < 15; ++i) {
        tick();
        EXPECT_FALSE(c.clipLed(false)->active() || c.clipLed(true)->active()) << "tick " << 11 + i;
    }
    EXPECT_FALSE(meter_->clippedL() || meter_->clippedR());
}

TEST_F(VisualizerOnPlugin, ClickingTheSpectrumWithoutAnAnalyzerDoesNothing) {
    if (HasFatalFailure()) return;
    makeController();
    ASSERT_EQ(GetSpectrumAnalyzer(), nullptr) << "the forwarder has not run in this process";
    QTest::mouseClick(spectrum_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(spectrum_->enabled());
    controller_->updateTimerForAnalyzer(false);
    EXPECT_FALSE(spectrum_->enabled());
}

TEST_F(VisualizerOnPlugin, TheCardAndTheSectionMayGoInEitherOrder) {
    if (HasFatalFailure()) return;
    // The panel adopts the card, then a rebuild drops the section first: the card's controls
    // and the spectrum's click no longer reach it.
    {
        auto& c = makeController();
        QWidget panel;
        auto* stack = new QVBoxLayout(&panel);
        stack->addWidget(card_);
        QPointer<EQSliderView> slider = c.slider(2);
        QPointer<EQPresetButton> bass = c.presetButton("BASS");
        controller_.reset();
        ASSERT_TRUE(slider && bass) << "the panel owns the card now";
        eqtest::drag(*slider, {{15, widgetY(72)}});
        QTest::mouseClick(bass, Qt::LeftButton, Qt::NoModifier, bass->rect().center());
        EXPECT_FALSE(spectrum_->onClicked()) << "the spectrum's click was handed back";
        EXPECT_EQ(blockGains(), Gains{});
    }
    // The panel's widgets go first: the section's calls find no card and touch nothing.
    {
        auto& c = makeController();
        delegate_->isQuorraToneDefault = true;
        delete card_;
        EXPECT_EQ(c.optimizerView(), nullptr);
        c.setMuted(true);
        c.setOptimizerEnabled(false);
        c.update();
        EXPECT_TRUE(spectrum_->muted());
        controller_.reset();
    }
    // A card never adopted goes with its section.
    {
        makeController();
        QPointer<QWidget> card = card_;
        controller_.reset();
        EXPECT_TRUE(card.isNull());
    }
}

// The card at a preset under the live spectrum and meter, as the panel shows them.
class VisualizerScreenshot : public VisualizerOnPlugin, public ::testing::WithParamInterface<const char*> {};

TEST_P(VisualizerScreenshot, CardAtAPresetWithTheSpectrumLive) {
    if (HasFatalFailure()) return;
    const std::string language = GetParam();
    defaults_.setString("QuorraTone_ManualLanguage", language);
    auto& c = makeController();
    delegate_->isQuorraToneDefault = true;
    click("CLEAR");
    ASSERT_EQ(blockGains(), (Gains{-1, 0, 0, 2, 4, 5, 3}));
    play({audioserver::TestSignal::Kind::Sweep, 60, 8000, 4, 0.3, 0.25});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 60; ++i) tick();
    int lit = 0;
    for (const float m : c.magnitudes()) lit += m > 0.05f;
    EXPECT_GT(lit, 0) << "the spectrum is live";

    const std::string title = c.titleButton()->text().toStdString();
    EXPECT_EQ(title, language == "ja" ? "音質補正" : "OPTIMIZER");
    EXPECT_EQ(c.presetButton("USER")->toolTip().toStdString(),
              language == "ja" ? "クリックで読み込み、Alt+クリックで現在の設定を USER に保存"
                               : "Click to load, Alt+Click to save Current to USER");

    QWidget panel;
    panel.setFixedWidth(288);
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    spectrum_->setFixedSize(288, 32);
    meter_->setFixedSize(260, 20);
    column->addWidget(spectrum_.get());
    column->addWidget(meter_.get(), 0, Qt::AlignHCenter);
    column->addWidget(card_);
    panel.show();
    QApplication::processEvents();

    // Every text fits its place: each button is at least as wide as its text, inside the card.
    const QRect cardRect(card_->mapTo(&panel, QPoint(0, 0)), card_->size());
    std::vector<QAbstractButton*> buttons{c.titleButton()};
    for (const auto& p : eq::eqPresets()) buttons.push_back(c.presetButton(p.name));
    for (QAbstractButton* b : buttons) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        const QRect r(b->mapTo(&panel, QPoint(0, 0)), b->size());
        EXPECT_TRUE(cardRect.contains(r)) << b->text().toStdString();
    }
    EXPECT_TRUE(QFontMetrics(c.titleButton()->font()).inFont(QString::fromStdString(title).at(0)));
    EXPECT_TRUE(gallery::saveScreenshot(
        panel, std::filesystem::path(QUORRA_SCREENSHOT_DIR) / ("equalizer-card-clear-" + language + ".png"),
        QColor(30, 30, 32)));
    // The panel owns nothing here: give the views back before it goes.
    column->removeWidget(card_);
    card_->setParent(nullptr);
    spectrum_->setParent(nullptr);
    meter_->setParent(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, VisualizerScreenshot, ::testing::Values("en", "ja"));

}  // namespace
}  // namespace panel
