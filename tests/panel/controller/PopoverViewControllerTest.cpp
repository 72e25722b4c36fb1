// The panel controller offscreen on a real application delegate and the stepped run loop: the
// build with and without sections, sizing and minimum mode, the refresh timer and its tick, the
// full refresh's hold windows and rate list, the panel's own actions and the diagnostics
// buttons. The plug-in is played by the test through its statistics block, so every value the
// panel shows is the test's.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/engine/EngineClient.h"
#include "app/panel/controller/PanelBackgroundView.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/window/PanelWindowDelegate.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "platform/app/qt/QtAlerts.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/panel/controller/FakeSections.h"
#include "tests/shell/support/ShellSim.h"

namespace {

using panel::PopoverViewController;
using paneltest::selectedTag;

// Widgets need a QApplication, and a process may hold only one at a time, so it is made once for
// the whole run instead of in each fixture.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they must outlive
        // SetUp and are static.
        static int argc = 1;
        static char name[] = "panel_controller_tests";
        static char* argv[] = {name, nullptr};
        // The platform plugin is chosen while QApplication is constructed, so the variable must be
        // set before that. Offscreen lets the tests run without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
        // On Unix, constructing the application adopts the locale of the environment. Resetting
        // the numeric part afterwards keeps the decimal point a dot, which the expected texts such
        // as "+10.00 ms" rely on.
        std::setlocale(LC_NUMERIC, "C");
        platform::app::applyFixedLook();
    }
    // The application is destroyed here, before static destruction begins, rather than at some
    // unspecified point during it.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
// Registering from a static initializer puts the environment in place before the tests are run.
// GoogleTest takes ownership of the object, so it must not be deleted here, and the pointer is
// never read.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A test sets up its input through block(), defaults_ or the delegate, opens the controller, moves
// time on with run() and then reads the widgets and trace_. The trace is shared by the fake
// sections and the window hook, so it shows the order of calls across both.
class PanelControllerTest : public shelltest::ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        // The base class must be set up before the scenario is replaced. The mute and volume
        // elements are what the mute and thumb tests read back from the device.
        auto scenario = testsupport::defaultScenario();
        for (auto& d : scenario.devices) {  // every device has an output mute and a main volume
            d.mute = true;
            d.volumeElements = {kAudioObjectPropertyElementMain};
        }
        system_.loadScenario(scenario);
        machine_.scheduler.runDue();
        speed_ = 500;  // no plug-in threads: the machine needs no real time
    }
    // The controller goes first because it uses the delegate and may show values from the block.
    // Deletions deferred with deleteLater wait for an event loop, so they are carried out by hand
    // before the plug-in side and the shell go.
    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plugin_.reset();
        ShellSimTest::TearDown();
    }

    // The plug-in's statistics block, written by the test.
    RTDirectStats& block() {
        if (!plugin_) plugin_ = std::make_unique<enginetest::PluginSide>();
        return plugin_->stats();
    }

    // A delegate the test has already made is reused, which lets it set selectedID or
    // volumeListenerDeviceID before the panel opens. An empty factory gives a panel without
    // sections.
    PopoverViewController& makeController(bool withSections = true) {
        shell::AppDelegate& d = delegate_ ? *delegate_ : makeDelegate();
        // The assignment destroys a previous controller only after the new one is constructed. A
        // test that wants a clean reopening therefore resets controller_ first.
        controller_ = std::make_unique<PopoverViewController>(
            d, withSections ? sections_.factory() : panel::PanelSectionFactory{},
            panel::PopoverWindowHooks{[this] { ++layoutRefreshes_; },
                                      [this] {
                                          // Plays the window: it records the request and hides the
                                          // controller, as a closing window would. It reads
                                          // controller_ when called, not when created, because the
                                          // pointer is not yet set at this point.
                                          trace_.push_back("window.orderOut");
                                          controller_->hide();
                                      }});
        // The views are loaded only once controller_ holds the object, so a hook called during
        // loading finds it.
        controller_->loadView();
        return *controller_;
    }
    PopoverViewController& open(bool withSections = true) {
        auto& c = makeController(withSections);
        c.show();
        return c;
    }
    // Carries out deferred deletions at once, so that later searches and checks meet the new
    // widgets and not old ones still waiting to be deleted.
    void rebuild() {
        controller_->resetAndRebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<enginetest::PluginSide> plugin_;
    // Writes into the same trace as the window hook, which makes their relative order testable.
    paneltest::FakeSections sections_{trace_};
    std::unique_ptr<PopoverViewController> controller_;
    int layoutRefreshes_ = 0;
};

// An icon cannot be compared usefully, so the tests read the symbol's name from a dynamic property
// of the button.
QString symbolOf(const QAbstractButton* b) { return b->property("symbol").toString(); }

// --- the build ---

TEST_F(PanelControllerTest, IsWholeWithEverySectionAbsent) {
    auto& c = open(false);
    EXPECT_TRUE(c.refreshTimerRunning());
    run(1.0);
    // One second at the default rate of 24 gives 24 ticks. The tolerance of one allows for a tick
    // that falls on the edge of the run.
    EXPECT_NEAR(double(c.updateCounter()), 24.0, 1.0);
    // Every action that would reach a section is a no-op, and the panel's own ones work.
    c.onCopyRTStats();
    c.onResetRTStats();
    c.onCompactOutputPopupChanged();
    c.onPowerSavingTimeoutChanged(30);
    c.toggleAdvanced();
    c.toggleRTDiagnosticsSection();
    // Toggled twice, so the panel is back in its full form for the height check below.
    c.toggleMinMode();
    c.toggleMinMode();
    rebuild();
    // Time must pass after the rebuild too: a timer still aimed at the deleted views would show
    // itself here.
    run(0.5);
    EXPECT_TRUE(c.refreshTimerRunning());
    EXPECT_GT(c.preferredContentSize().height, 100);
    EXPECT_EQ(c.preferredContentSize().width, 320);
    EXPECT_EQ(c.langPopup()->count(), 3);
    EXPECT_EQ(c.langPopup()->itemData(2).toString(), QStringLiteral("ja"));
    EXPECT_EQ(c.appInfoLabel()->text(), QStringLiteral("App: v1.0 (1)"));  // the test bundle has no Info.plist
    EXPECT_EQ(c.diagnosticsLabel("phase")->text(), QStringLiteral("Sync Precision: -"));
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("-- ms"));
}

TEST_F(PanelControllerTest, SectionsAreBuiltInTheirPlacesAndFedByTheRefresh) {
    // Set before opening, so that the block is already there for the first full refresh.
    block().clockMode = 0;
    auto& c = open();
    // The accordion is seeded before it is built, and built with the stored expansion.
    const auto seed = std::find(trace_.begin(), trace_.end(), "advanced.seedDefaults");
    const auto build = std::find(trace_.begin(), trace_.end(), "advanced.build expanded=0");
    ASSERT_NE(seed, trace_.end());
    EXPECT_LT(seed, build);
    // The keys are listed in alphabetical order. They are the names by which the diagnostics
    // section finds the labels it writes, so a changed key must be changed on both sides.
    EXPECT_EQ(sections_.labelKeys, (std::vector<std::string>{"build", "driverLatency", "elapsed", "engineStatus",
                                                              "health", "phase", "power", "ppm", "rateControl",
                                                              "syncInfo"}));
    EXPECT_EQ(sections_.buttonKeys, (std::vector<std::string>{"clear", "copy"}));
    // The equalizer card sits in the fixed area, the output rows in the scroll area.
    EXPECT_TRUE(c.fixedStack()->isAncestorOf(sections_.visualizer->optimizerView()));
    // The full refresh hands the output status to the compact popup.
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "output.compact Built-in Speakers"), 1);
    // Only the difference counts, since opening may already have updated the visualizer. Half a
    // second at 24 per second gives 12 updates.
    const int before = sections_.visualizer->updates;
    run(0.5);
    EXPECT_NEAR(sections_.visualizer->updates - before, 12, 1);
    // Equal numbers mean that the counter is raised before the section is called, so the section
    // sees the number of the current tick. The interval it gets is the nominal 1/24 s, not a
    // measured one.
    EXPECT_EQ(sections_.diagnostics->lastCounter, c.updateCounter());
    EXPECT_DOUBLE_EQ(sections_.diagnostics->lastInterval, 1.0 / 24);
    c.onCompactOutputPopupChanged();
    EXPECT_EQ(trace_.back(), "output.compactChanged");
}

// --- sizing and minimum mode ---

TEST_F(PanelControllerTest, MinimumModeLeavesTheFixedAreaAlone) {
    auto& c = open();
    // Kept from the full panel, to show below that minimum mode really is shorter.
    const double full = c.preferredContentSize().height;
    c.toggleMinMode();
    EXPECT_TRUE(defaults_.boolean("QuorraTone_MinMode"));
    // isHidden reads the widget's own flag. Unlike isVisible it does not depend on whether the
    // parents are on screen, so it shows that this very widget was hidden.
    EXPECT_TRUE(c.scrollView()->isHidden());
    for (QWidget* s : c.separators()) EXPECT_TRUE(s->isHidden());
    // The casts give the list one element type, which the loop over a braced list requires.
    for (QWidget* w : {c.rtStack(), c.footerRow(), c.langRow(), static_cast<QWidget*>(c.driverButton()),
                       static_cast<QWidget*>(c.appInfoLabel())})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(c.outputPopup()->isHidden());
    EXPECT_FALSE(c.levelMeterView()->isHidden());
    EXPECT_EQ(symbolOf(c.minModeButton()), QStringLiteral("rectangle.expand.vertical"));
    // The compact popup is filled as the last step, after the sections have been told about the
    // new mode. An entry added after it would change what back() returns here.
    EXPECT_EQ(trace_.back().rfind("output.compact", 0), 0u);
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "output.minMode=1"), trace_.end());
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "general.visible=0"), trace_.end());
    // The panel is the fixed area's height.
    c.fixedStack()->layout()->activate();
    EXPECT_DOUBLE_EQ(c.preferredContentSize().height, std::ceil(double(c.fixedStack()->sizeHint().height())));
    EXPECT_LT(c.preferredContentSize().height, full);
    // The widget itself is resized along with the size it reports, so the two must agree.
    EXPECT_EQ(c.height(), int(c.preferredContentSize().height));

    // Stored: a new panel opens in minimum mode.
    controller_.reset();
    auto& again = open();
    EXPECT_TRUE(again.isMinMode());
    EXPECT_TRUE(again.scrollView()->isHidden());
}

TEST_F(PanelControllerTest, AScreenTooSmallGivesNineTenthsOfItAndTheRestScrolls) {
    auto& c = open();
    // The fixed area does not shrink with the screen, so its height can be measured once and used
    // for both cases.
    const double fixedHeight = std::ceil(double(c.fixedStack()->sizeHint().height()));
    const struct {
        double visible;
        double total;
    } cases[] = {{400, 360}, {250, 225}};
    for (const auto& k : cases) {
        // The frame is 25 higher than the visible area, and only the visible area may count: 0.9 ×
        // 400 = 360, whereas the frame would give 382.5.
        screens_.list = {{platform::app::Rect{{0, 0}, {1280, k.visible + 25}}, platform::app::Rect{{0, 0}, {1280, k.visible}}}};
        c.updateSize();
        EXPECT_DOUBLE_EQ(c.preferredContentSize().height, k.total) << k.visible;
        // The scroll area gets what the fixed area leaves of the total, and zero if the fixed area
        // is already taller than that.
        EXPECT_DOUBLE_EQ(c.scrollHeight(), std::max(0.0, k.total - fixedHeight)) << k.visible;
        EXPECT_GE(c.scrollView()->height(), 0);
    }
}

TEST_F(PanelControllerTest, BackgroundStyleAndOpacityAreClampedWhereApplied) {
    auto& c = open();
    // Nothing is stored yet, so these two lines check the defaults: full opacity and style 0.
    EXPECT_FLOAT_EQ(c.backgroundView()->opacity(), 1.0f);  // absent: opaque
    EXPECT_TRUE(c.backgroundView()->look().windowBackground);
    // The stored values stay as written and are limited on use: style 9 acts as 3, opacity 0.0 as
    // 0.05 and 7.0 as 1.0.
    const struct {
        std::int64_t style;
        double opacity;
        panel::policy::Material material;
        float applied;
    } cases[] = {
        {2, 0.5, panel::policy::Material::Menu, 0.5f},
        {9, 0.0, panel::policy::Material::HudWindow, 0.05f},
        {1, 7.0, panel::policy::Material::HudWindow, 1.0f},
    };
    for (const auto& k : cases) {
        defaults_.setInteger("QuorraTone_UIBackgroundStyle", k.style);
        defaults_.setDouble("QuorraTone_UIBackgroundOpacity", k.opacity);
        c.updateBackgroundStyle();
        EXPECT_EQ(c.backgroundView()->look().material, k.material) << k.style;
        EXPECT_FLOAT_EQ(c.backgroundView()->opacity(), k.applied) << k.opacity;
    }
    // The view clamps what it is given, whoever gives it.
    c.backgroundView()->apply(panel::policy::backgroundLook(0), -1.0f);
    EXPECT_FLOAT_EQ(c.backgroundView()->opacity(), 0.05f);
}

TEST_F(PanelControllerTest, EveryTextFitsItsPlaceInBothLanguages) {
    // Must be stored before the panel opens, otherwise the diagnostics rows are collapsed and the
    // visibility test below leaves their labels out.
    defaults_.setBool("QuorraTone_UI_RTDiagnosticsExpanded", true);
    driver_.status = 0;  // the longest driver text
    for (const char* language : {"en", "ja"}) {
        defaults_.setString("QuorraTone_ManualLanguage", language);
        // Each language gets a fresh controller, made after the language is stored, so its texts
        // and sizes owe nothing to the previous round.
        controller_.reset();
        auto& c = open(false);
        // Lets pending layout requests run. Before that, the widths compared below may not be
        // final.
        QCoreApplication::processEvents();
        for (QLabel* label : c.findChildren<QLabel*>()) {
            // Asks whether the label would show if the panel did, which skips the rows of
            // collapsed parts.
            if (!label->isVisibleTo(&c)) continue;
            const QFontMetrics metrics(label->font());
            // A label with line breaks is as wide as its widest line, so each line is measured
            // alone. Measuring the whole text as one line would overstate the width.
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
                    << language << ": " << line.toStdString();
        }
        for (QAbstractButton* button : c.findChildren<QAbstractButton*>()) {
            // A button without text shows only an icon and has nothing that a translation could
            // make too wide.
            if (!button->isVisibleTo(&c) || button->text().isEmpty()) continue;
            // The size hint includes the button's padding besides its text, so a button narrower
            // than its hint would cut its text off.
            EXPECT_LE(button->sizeHint().width(), button->width()) << language << ": " << button->text().toStdString();
            EXPECT_LE(button->geometry().right(), c.width()) << language << ": " << button->text().toStdString();
        }
    }
}

// --- the refresh timer ---

TEST_F(PanelControllerTest, AStoredThirtyPerSecondRunsAtTwentyFour) {
    // 30 is not an offered rate, so the panel must run at the fallback of 24, and the popup must
    // show the rate in use rather than the stored number.
    defaults_.setInteger("QuorraTone_UIRefreshFPS", 30);
    auto& c = open();
    EXPECT_DOUBLE_EQ(c.currentRefreshInterval(), 1.0 / 24);
    EXPECT_EQ(selectedTag(sections_.general->uiFpsPopup()), 24);
    const auto before = c.updateCounter();
    run(2.0);
    EXPECT_NEAR(double(c.updateCounter() - before), 48.0, 1.0);
    // The popup's action stores only an offered rate.
    sections_.generalTarget->onUIFPSChanged(30);
    EXPECT_EQ(defaults_.integer("QuorraTone_UIRefreshFPS"), 24);
    sections_.generalTarget->onUIFPSChanged(60);
    EXPECT_DOUBLE_EQ(c.currentRefreshInterval(), 1.0 / 60);
}

TEST_F(PanelControllerTest, PeriodicSyncsFollowTheStrideOfEachRate) {
    // One panel goes through every rate in turn, so the tick count carries over from one rate to
    // the next.
    auto& c = open();
    const struct {
        int fps;
        std::int64_t stride;
    } cases[] = {{12, 2}, {24, 5}, {48, 10}, {60, 12}};
    for (const auto& k : cases) {
        sections_.generalTarget->onUIFPSChanged(k.fps);
        std::vector<std::int64_t> at;  // the tick counts at which the output marks were synced
        // Noting the tick count at each sync, rather than only the number of syncs, lets the loop
        // below check where they fall.
        sections_.output->onSync = [&at, &c] { at.push_back(c.updateCounter()); };
        const int readBacks = sections_.advanced->syncs;
        // Long enough for four strides: at 24 per second 4 × 5 / 24 is about 0.83 s, or 20 ticks.
        // Asking for at least three syncs leaves room at the edges.
        run(4.0 * double(k.stride) / k.fps);
        // The callback refers to a vector that dies with this round while the timer keeps ticking,
        // so it must be removed before the round ends.
        sections_.output->onSync = nullptr;
        // The advanced section is read back exactly as often as the output marks are synced: both
        // belong to the same periodic step.
        EXPECT_EQ(sections_.advanced->syncs - readBacks, int(at.size())) << k.fps;
        ASSERT_GE(at.size(), 3u) << k.fps;
        for (std::size_t i = 0; i < at.size(); ++i) {
            // Syncs fall on multiples of the stride in the running count, not a stride after the
            // rate changed. The distance check below shows that no multiple was skipped.
            EXPECT_EQ(at[i] % k.stride, 0) << k.fps;
            if (i > 0) {
                EXPECT_EQ(at[i] - at[i - 1], k.stride) << k.fps;
            }
        }
    }
}

TEST_F(PanelControllerTest, HidingStopsTheTimerAndAHiddenTickDoesNothing) {
    auto& c = open();
    run(0.5);
    c.hide();
    EXPECT_FALSE(c.refreshTimerRunning());
    // An interval of 0 is how the controller reports that no timer exists. The sync stride has to
    // cope with that value.
    EXPECT_EQ(c.currentRefreshInterval(), 0);
    const auto counter = c.updateCounter();
    const int visualizerUpdates = sections_.visualizer->updates;
    // Calls the tick directly, as a late timer event might. Being hidden must stop it before the
    // counter or a view changes.
    c.updateRealtimeStats();
    run(1.0);
    EXPECT_EQ(c.updateCounter(), counter);
    EXPECT_EQ(sections_.visualizer->updates, visualizerUpdates);
    c.show();
    EXPECT_TRUE(c.refreshTimerRunning());
    run(0.5);
    EXPECT_GT(c.updateCounter(), counter);
}

TEST_F(PanelControllerTest, PendingPhaseTargetIsRetriedOnlyInKeepMode) {
    auto& c = open();
    sections_.host->setPendingPlaybackStandbyPhaseTargetApply(true);
    // Mode 1 is not the keep mode: the request stays pending and is not tried. Only mode 2 below
    // lets the tick try it.
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 1);
    run(0.5);
    EXPECT_EQ(sections_.advanced->phaseTargetApplies, 0);
    EXPECT_TRUE(c.pendingPlaybackStandbyPhaseTargetApply());
    defaults_.setInteger("QuorraTone_RT_LowLatencyMode", 2);
    // Three ticks at the default rate, and so three attempts while the section reports failure.
    run(3.0 / 24);
    EXPECT_EQ(sections_.advanced->phaseTargetApplies, 3);  // failed: tried on every tick
    sections_.advanced->phaseTargetSucceeds = true;
    run(3.0 / 24);
    // One more attempt, not three: the first success clears the pending flag, and the two ticks
    // after it find nothing to do.
    EXPECT_EQ(sections_.advanced->phaseTargetApplies, 4);
    EXPECT_FALSE(c.pendingPlaybackStandbyPhaseTargetApply());
}

// --- the tick's views ---

TEST_F(PanelControllerTest, LockLedIsIdleWhileTheBlockIsUnavailable) {
    auto& c = open(false);
    run(0.2);
    EXPECT_EQ(c.lockLed()->state(), 0);  // no block: the getters' zeros are not a lock
    // The block comes into being in the first round, with the panel already open, so this also
    // checks that a running panel picks up a plug-in that appears later. The last row shows that a
    // nonzero power state wins over the lock.
    const struct {
        std::uint32_t power, lock;
        int led;
    } cases[] = {{0, 0, panel::LockLedView::kLocked}, {0, 3, panel::LockLedView::kSyncing}, {1, 0, 0}};
    for (const auto& k : cases) {
        block().powerState = k.power;
        block().phaseLockStatus = k.lock;
        // Two ticks at 24 per second are enough for the LED to take the new values.
        run(0.1);
        EXPECT_EQ(c.lockLed()->state(), k.led) << k.power << "/" << k.lock;
    }
}

TEST_F(PanelControllerTest, AddedLatencyIsRateLimitedAndRedrawnAfterARebuild) {
    // With these values the text is 480 / 48000 × 1000 = 10 ms. The 960 samples written later make
    // 20 ms.
    block().outputSampleRateHz = 48000;
    block().hostTimeLatencyValid = 1;
    block().hostTimeLatencyAvgSamples = 480;
    auto& c = open(false);
    run(0.1);
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("+10.00 ms"));
    block().hostTimeLatencyAvgSamples = 960;
    // About 0.5 s after opening, still within a second of the first drawing, so the old text must
    // stay although the average has doubled.
    run(0.4);
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("+10.00 ms"));
    // Now 1.2 s after opening, so the limit has passed and the new average shows.
    run(0.7);
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("+20.00 ms"));
    // The rebuild makes a new label with the placeholder text. It must also forget the time of the
    // last drawing, or the placeholder would stay for up to a second.
    rebuild();
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("-- ms"));
    run(1.0 / 24);  // the next tick, well within a second of the last text
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("+20.00 ms"));
    block().hostTimeLatencyValid = 0;
    // Longer than the one-second limit, so the check does not depend on when the last text was
    // drawn.
    run(1.1);
    EXPECT_EQ(c.addedLatencyLabel()->text(), QStringLiteral("-- ms"));
}

// --- the full refresh ---

TEST_F(PanelControllerTest, ClockModeAndRateFallbackKeepTheUsersChoiceForTwoSeconds) {
    // The plug-in keeps reporting 0 throughout. That lets the test tell the user's choice of 1
    // from a value read back.
    block().clockMode = 0;
    block().rateFallbackPolicy = 0;
    auto& c = open();
    // Both popups follow the same rule with a time stamp of their own. The member pointer lets one
    // loop run through both.
    const struct {
        panel::AdvancedPopup popup;
        void (panel::AdvancedSectionHost::*stamp)();
    } cases[] = {{panel::AdvancedPopup::ClockMode, &panel::AdvancedSectionHost::stampClockModeChange},
                 {panel::AdvancedPopup::RateFallback, &panel::AdvancedSectionHost::stampRateFallbackChange}};
    for (const auto& k : cases) {
        QComboBox* popup = sections_.advanced->popup(k.popup);
        EXPECT_EQ(selectedTag(popup), 0);
        // Changes only what the popup shows. The stamp after it starts the hold window, during
        // which a refresh must not put the plug-in's value back.
        popup->setCurrentIndex(popup->findData(1));  // the user's choice
        (sections_.host->*k.stamp)();
        // The refresh is called by hand at 1.9 s and again at 2.1 s, either side of the two-second
        // limit. Once the hold ends, the popup returns to the plug-in's 0.
        run(1.9);
        c.updateUI();
        EXPECT_EQ(selectedTag(popup), 1) << "1.9 s after the change";
        run(0.2);
        c.updateUI();
        EXPECT_EQ(selectedTag(popup), 0) << "2.1 s after the change";
    }
}

TEST_F(PanelControllerTest, ASampleRateRequestShowsForOneAndAHalfSeconds) {
    // The request differs from the rate the plug-in runs at, so the popup shows which of the two
    // was used.
    block().virtualSampleRateHz = 48000;
    block().outputSampleRateHz = 48000;
    block().sampleRateRequestHz = 96000;
    auto& d = makeDelegate();
    // Chosen before opening, so the first refresh already works with a device that reports its
    // rates.
    d.selectedID = device("speakers");
    auto& c = open();
    QComboBox* popup = sections_.advanced->popup(panel::AdvancedPopup::SampleRate);
    EXPECT_EQ(selectedTag(popup), 48000);  // no change yet: the virtual device's rate
    sections_.host->stampSampleRateChange();
    // 1.0 s is inside the window of 1.5 s and the popup shows the request. With the 0.6 s further
    // down it is 1.6 s, and the actual rate returns.
    run(1.0);
    c.updateUI();
    EXPECT_EQ(selectedTag(popup), 96000);
    // The stored request follows what the popup shows, both during the hold and after it.
    EXPECT_EQ(defaults_.integer("QuorraTone_RTSampleRateRequest"), 96000);
    run(0.6);
    c.updateUI();
    EXPECT_EQ(selectedTag(popup), 48000);
    EXPECT_EQ(defaults_.integer("QuorraTone_RTSampleRateRequest"), 48000);
}

TEST_F(PanelControllerTest, TheRateListEnablesTheDeviceRatesElseTheCommonTwo) {
    block().virtualSampleRateHz = 48000;
    auto& d = makeDelegate();
    d.selectedID = 4242;  // a device that reports no rates
    auto& c = open();
    QComboBox* popup = sections_.advanced->popup(panel::AdvancedPopup::SampleRate);
    // Unsupported rates stay in the list but are disabled. QComboBox has no call to ask for that,
    // so the state is read from the items of its model.
    auto enabled = [popup] {
        std::vector<int> rates;
        auto* model = static_cast<QStandardItemModel*>(popup->model());
        for (int i = 0; i < popup->count(); ++i)
            if (model->item(i)->isEnabled()) rates.push_back(popup->itemData(i).toInt());
        return rates;
    };
    EXPECT_EQ(enabled(), (std::vector<int>{44100, 48000}));
    // The device is remembered only once it has given a list. Remembering it after an empty answer
    // would keep the two common rates for good, even if the device reported more later.
    EXPECT_EQ(c.lastCheckedSRDeviceID(), 0u);  // an empty list is asked for again
    d.selectedID = device("speakers");
    c.updateUI();
    EXPECT_EQ(enabled(), (std::vector<int>{44100, 48000, 88200, 96000}));
    EXPECT_EQ(c.lastCheckedSRDeviceID(), device("speakers"));
    // Every opening reads the list again.
    c.hide();
    // The selection changes while the panel is hidden, and no refresh is called by hand: show()
    // alone must bring the list up to date.
    d.selectedID = device("usb");
    c.show();
    EXPECT_EQ(c.lastCheckedSRDeviceID(), device("usb"));
}

TEST_F(PanelControllerTest, DriverButtonFollowsTheInstallation) {
    // The dashes stand for the version and build, which the driver does not report here. The text
    // for status 1 and the one for status 2 both fill their places that way.
    const struct {
        int status;
        const char* text;
        bool clickable;
    } cases[] = {
        {0, "Driver not installed – click to install", true},
        {1, "Driver update available: v- (-)", true},
        {2, "Driver v- (-) is up to date", false},
    };
    auto& c = open(false);
    for (const auto& k : cases) {
        driver_.status = k.status;
        c.updateUI();
        EXPECT_EQ(c.driverButton()->text().toStdString(), k.text);
        // The button stays enabled even when a click has no use, because Qt draws a disabled
        // button greyed out. Whether it reacts is held in the clickable property instead.
        EXPECT_TRUE(c.driverButton()->isEnabled());
        EXPECT_EQ(c.driverButton()->property("clickable").toBool(), k.clickable);
        // An icon appears only when there is something to do, so it is missing for status 2 alone.
        EXPECT_EQ(c.driverButton()->icon().isNull(), k.status == 2);
    }
}

// --- the panel's own actions ---

TEST_F(PanelControllerTest, CloseAndPinGoThroughTheDelegate) {
    auto& c = open();
    // Opening writes entries of its own. Clearing them makes the checks of the last entry and of
    // the whole trace speak for the actions below.
    trace_.clear();
    c.togglePin();
    EXPECT_TRUE(delegate_->isPinned);
    EXPECT_TRUE(defaults_.boolean("QuorraTone_PinnedWindow"));
    EXPECT_EQ(symbolOf(c.pinButton()), QStringLiteral("pin.fill"));
    EXPECT_EQ(trace_.back(), "panel.saveFrame");  // a pinned panel keeps its frame
    c.togglePin(true);  // a switch's state is taken as it is
    EXPECT_TRUE(delegate_->isPinned);
    // Without an argument the call flips the state, while the call with true above left a pinned
    // panel pinned.
    c.togglePin();
    EXPECT_FALSE(delegate_->isPinned);
    EXPECT_EQ(symbolOf(c.pinButton()), QStringLiteral("pin"));
    trace_.clear();
    c.onClose();
    // The frame must be saved before the window goes away. The comparison covers the whole trace,
    // so an extra step in closing would show here as well.
    EXPECT_EQ(trace_, (shelltest::Trace{"panel.saveFrame", "window.orderOut"}));
    EXPECT_FALSE(c.refreshTimerRunning());
}

TEST_F(PanelControllerTest, ToggleMuteShowsWhatTheDeviceReports) {
    const AudioObjectID speakers = device("speakers");
    // Asks the simulated device itself, so the panel's display is checked against a source the
    // panel does not control.
    auto deviceMuted = [speakers] {
        const AudioObjectPropertyAddress where{kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput,
                                               kAudioObjectPropertyElementMain};
        UInt32 value = 0, size = sizeof value;
        EXPECT_EQ(AudioObjectGetPropertyData(speakers, &where, 0, nullptr, &size, &value), 0);
        return value != 0;
    };
    auto& d = makeDelegate();
    auto& c = open();
    // The rows build on each other: the second starts from the mute the first one set. The third
    // aims at a missing device, and the speakers stay unmuted from the second row.
    const struct {
        const char* label;
        AudioObjectID target;
        bool shownMuted;
    } cases[] = {
        {"a write the device takes", speakers, true},
        {"unmuting again", speakers, false},
        {"a device that is gone: the write fails", 4242, false},
    };
    for (const auto& k : cases) {
        // Mute acts on the device whose volume the delegate listens to, which is set here without
        // touching the selected device.
        d.volumeListenerDeviceID = k.target;
        c.toggleMute();
        // Meter, button symbol and visualizer must agree with the device after every call. Showing
        // the wished state instead of the reported one would fail in the third row, where the
        // write does not succeed.
        EXPECT_EQ(c.levelMeterView()->muted(), k.shownMuted) << k.label;
        EXPECT_EQ(symbolOf(c.muteButton()), k.shownMuted ? "speaker.slash.fill" : "speaker.wave.2.fill") << k.label;
        EXPECT_EQ(trace_.back(), std::string("visualizer.muted=") + (k.shownMuted ? "1" : "0")) << k.label;
        EXPECT_EQ(deviceMuted(), k.shownMuted) << k.label;
    }
}

TEST_F(PanelControllerTest, DraggingTheVolumeThumbWritesTheDeviceVolume) {
    const AudioObjectID speakers = device("speakers");
    auto& d = makeDelegate();
    d.volumeListenerDeviceID = speakers;
    auto& c = open();
    // Puts the thumb at a known middle position, so the drag to a quarter of the width is clearly
    // a move downwards.
    c.setSystemVolume(0.5f);
    panel::LevelMeterView* meter = c.levelMeterView();
    // The grab point is taken from the thumb's own frame, so the test keeps hitting it if the
    // track's margins change.
    const auto thumb = meter->layers().volumeThumb->frame();
    const QPoint grab(int(thumb.origin.x + thumb.size.width / 2), meter->height() / 2);
    QTest::mousePress(meter, Qt::LeftButton, {}, grab);
    QTest::mouseMove(meter, QPoint(meter->width() / 4, grab.y()));
    QTest::mouseRelease(meter, Qt::LeftButton, {}, QPoint(meter->width() / 4, grab.y()));
    const AudioObjectPropertyAddress where{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput,
                                           kAudioObjectPropertyElementMain};
    // No real volume is negative, so a read that left this untouched could not pass for a result.
    Float32 volume = -1;
    UInt32 size = sizeof volume;
    ASSERT_EQ(AudioObjectGetPropertyData(speakers, &where, 0, nullptr, &size, &volume), 0);
    // The exact volume at a quarter of the width depends on the track's margins, so only an upper
    // bound is checked here. The device must then match the meter's value.
    EXPECT_LT(meter->systemVolume(), 0.4f);
    EXPECT_FLOAT_EQ(volume, meter->systemVolume());
}

TEST_F(PanelControllerTest, SevenQuickClicksOnTheVersionUnlockExpertModeForGood) {
    auto& c = open();
    auto click = [&c] { QTest::mouseClick(c.appInfoLabel(), Qt::LeftButton); };
    // Six clicks, one short of the unlock. The last pass already waits 0.3 s, which is why the
    // pause after the loop is 2.1 - 0.3.
    for (int i = 0; i < 6; ++i) {
        click();
        run(0.3);
    }
    run(2.1 - 0.3);  // a pause of 2.1 s restarts the count
    // Without the pause this would be the seventh click and would unlock. It counts as the first
    // of a new run instead.
    click();
    EXPECT_FALSE(c.expertModeUnlocked());
    // Clicks two to six of the new run, each at the widest gap still accepted.
    for (int i = 0; i < 5; ++i) {
        run(2.0);  // at most 2.0 s apart
        click();
    }
    EXPECT_FALSE(c.expertModeUnlocked());
    run(1.0);
    // The seventh click since the pause. The sections must be told once each, which the counts
    // below check.
    click();
    EXPECT_TRUE(c.expertModeUnlocked());
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "general.expert=1"), 1);
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "advanced.developer=1"), 1);
    EXPECT_FALSE(sections_.advanced->resetAccessibilityRow()->isHidden());
    // Besides any sizing done at the click, the panel is sized again a little later, when the
    // newly shown rows have changed its height.
    const int refreshes = layoutRefreshes_;
    run(0.35);
    EXPECT_GT(layoutRefreshes_, refreshes);
    EXPECT_EQ(log_.count("Expert Mode Unlocked!"), 1u);

    // A rebuild keeps it: the new sections show the expert rows again.
    rebuild();
    // One entry comes from the unlock and one from the rebuild. The state lives in the controller,
    // and new sections have to be told about it.
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "general.expert=1"), 2);
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "advanced.developer=1"), 2);
    EXPECT_FALSE(sections_.advanced->resetAccessibilityRow()->isHidden());
    // A further click after the unlock must not announce it a second time.
    click();
    run(0.5);
    EXPECT_EQ(log_.count("Expert Mode Unlocked!"), 1u);
}

TEST_F(PanelControllerTest, DoubleClickOnTheTitleTogglesMinimumMode) {
    auto& c = open();
    // Each double click toggles once. Two in a row must bring back the scroll area as well as the
    // flag.
    QTest::mouseDClick(c.titleLabel(), Qt::LeftButton);
    EXPECT_TRUE(c.isMinMode());
    QTest::mouseDClick(c.titleLabel(), Qt::LeftButton);
    EXPECT_FALSE(c.isMinMode());
    EXPECT_FALSE(c.scrollView()->isHidden());
}

TEST_F(PanelControllerTest, AccordionTogglesAreStoredAndSurviveARebuild) {
    auto& c = open();
    c.toggleAdvanced();
    EXPECT_TRUE(defaults_.boolean("QuorraTone_UI_AdvancedExpanded"));
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "advanced.expanded=1"), trace_.end());

    // Taken just before the toggle, so the differences below belong to it alone. No time passes in
    // between, so the refresh timer adds nothing.
    const int updates = sections_.diagnostics->updates, changed = sections_.diagnostics->changedUpdates;
    const int refreshes = layoutRefreshes_;
    c.toggleRTDiagnosticsSection();
    EXPECT_TRUE(defaults_.boolean("QuorraTone_UI_RTDiagnosticsExpanded"));
    EXPECT_FALSE(c.rtDiagnosticsStack()->isHidden());
    // Opening forces one update that counts as a change, and sizes the panel now and once more.
    EXPECT_EQ(sections_.diagnostics->updates, updates + 1);
    EXPECT_EQ(sections_.diagnostics->changedUpdates, changed + 1);
    EXPECT_TRUE(sections_.diagnostics->lastExpanded);
    EXPECT_EQ(layoutRefreshes_, refreshes + 1);
    // The second sizing is queued on the run loop, when the layout has had its chance to settle.
    // It shows only after the queue is run.
    loop_.runPending();
    EXPECT_EQ(layoutRefreshes_, refreshes + 2);

    rebuild();
    // The rebuild ends with a full refresh, whose last step fills the compact popup again.
    EXPECT_EQ(trace_.back().rfind("output.compact", 0), 0u);
    // The first build of this test was made with expanded=0, so this entry can only come from the
    // rebuild.
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "advanced.build expanded=1"), trace_.end());
    EXPECT_FALSE(c.rtDiagnosticsStack()->isHidden());
    EXPECT_TRUE(sections_.diagnostics->lastExpanded);

    // Stored: a new panel opens as it was left.
    controller_.reset();
    auto& again = open();
    EXPECT_TRUE(again.isAdvancedExpanded());
    EXPECT_FALSE(again.rtDiagnosticsStack()->isHidden());
}

TEST_F(PanelControllerTest, DiagnosticsButtonsForwardOrTintWhenTheEngineTookTheRequest) {
    auto& c = open();
    c.onCopyRTStats();
    EXPECT_EQ(trace_.back(), "diagnostics.copy");
    c.onResetRTStats();
    EXPECT_EQ(trace_.back(), "diagnostics.reset");

    QPushButton* cap = c.diagnosticsButton("capClear");
    QPushButton* learning = c.diagnosticsButton("learningReset");
    // Remembered as the reference for both the failed request and the return of the colour at the
    // end.
    const QColor plain = cap->property("tint").value<QColor>();
    c.onClearRTCapStock();  // no block yet: the request fails and nothing shows
    EXPECT_EQ(cap->property("tint").value<QColor>(), plain);

    // Creates the block, and from here on requests succeed. The tint therefore tells the user that
    // the engine took the request, not merely that the button was pressed.
    block();
    c.onClearRTCapStock();
    c.onResetRTLearning();
    EXPECT_EQ(cap->property("tint").value<QColor>(), QColor(255, 159, 10));
    EXPECT_EQ(learning->property("tint").value<QColor>(), QColor(48, 209, 88));
    // Each accepted request wakes the plug-in's control side once, so two requests make two posts.
    // The earlier failed one added none.
    EXPECT_EQ(plugin_->controlWakePosts(), 2);
    // The tint is temporary: it is still there after 0.3 s and gone after 0.4 s, when both buttons
    // have their own colour again.
    run(0.3);
    EXPECT_EQ(cap->property("tint").value<QColor>(), QColor(255, 159, 10));
    run(0.1);
    EXPECT_EQ(cap->property("tint").value<QColor>(), plain);
    EXPECT_EQ(learning->property("tint").value<QColor>(), plain);
}

TEST_F(PanelControllerTest, OutputActionsReachTheDelegateAndRefresh) {
    auto& c = open();
    trace_.clear();
    c.onSelectSystemOutput(device("usb"));
    // The timer was stopped for the switch and the refresh started it again.
    EXPECT_TRUE(c.refreshTimerRunning());
    // Exactly one reload: a switch that refreshed twice would fill the rows twice.
    EXPECT_EQ(std::count_if(trace_.begin(), trace_.end(), [](const std::string& e) { return e.rfind("output.reload", 0) == 0; }), 1);
    trace_.clear();
    c.onSelectDevice(device("usb"));
    EXPECT_EQ(delegate_->selectedID, device("usb"));
    // The entry carries the device's number, so it shows that the reload ran with the new
    // selection and not with the old one.
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "output.reload " + std::to_string(device("usb"))), trace_.end());
}

// --- the shell's calls, through the real panel window, against the plug-in ---

class PanelWindowOnPluginTest : public shelltest::ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        bootPlugin();
    }
    // The delegate holds a reference to the window and goes first. The window owns the panel and
    // through it the controller, whose deferred deletions are then carried out before the shell is
    // taken down.
    void TearDown() override {
        delegate_.reset();
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellSimTest::TearDown();
    }

    // Window and delegate need each other: the delegate takes the window in its constructor, and
    // the controller takes the delegate. The window is therefore made first with a factory that
    // reads delegate_ only when the panel is built, which must not happen before the delegate
    // exists.
    shell::AppDelegate& launchWithWindow() {
        window_ = std::make_unique<panel::PanelWindowDelegate>(
            defaults_, screens_, statusItem_, application_,
            [this](panel::PanelWindowEvents& events) -> std::unique_ptr<panel::PanelWindow> {
                // The hooks keep a plain pointer to the window. That holds because the window owns
                // the panel and so outlives the controller that calls them.
                panel::PanelWindowDelegate* w = window_.get();
                auto c = std::make_unique<PopoverViewController>(
                    *delegate_, sections_.factory(),
                    panel::PopoverWindowHooks{[w] { w->refreshPopoverLayout(); },
                                              [w] {
                                                  if (w->popover()) w->popover()->orderOut();
                                              }});
                // Noted before ownership moves into the panel on the next line. From then on this
                // pointer only observes, and it is valid as long as the window keeps its panel.
                controller_ = c.get();
                return panel::makeStatusPanel(events, std::move(c));
            });
        delegate_ = std::make_unique<shell::AppDelegate>(
            platform::app::Services{loop_, defaults_, sleepWake_, statusItem_, screens_, eventTap_, alerts_,
                                    bundle_.string(), "en"},
            shell::Seams{*window_, driver_, loginItem_}, [this] { trace_.push_back("terminate"); },
            [this](const std::string& line) { stdout_.push_back(line); });
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }
    // Looks the button up anew on each call, because a rebuild replaces it. A stored pointer would
    // be left dangling.
    QString quitTitle() const { return controller_->footerRow()->findChild<QPushButton*>()->text(); }

    panel::QtPanelApplication application_;
    std::unique_ptr<panel::PanelWindowDelegate> window_;
    paneltest::FakeSections sections_{trace_};
    // Stays null until the window asks for its panel, which the tests use to see whether one has
    // been built.
    PopoverViewController* controller_ = nullptr;
};

TEST_F(PanelWindowOnPluginTest, APinnedPanelShowsAtLaunchAndItsRefreshRuns) {
    if (HasFatalFailure()) return;
    // The setting is read at launch, so it must be stored before the delegate starts.
    defaults_.setBool("QuorraTone_PinnedWindow", true);
    launchWithWindow();
    // Launching does not build the panel at once. It appears later through the run loop, within
    // the 0.6 s that follow.
    EXPECT_EQ(controller_, nullptr);
    run(0.6);
    ASSERT_NE(controller_, nullptr);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(controller_->refreshTimerRunning());
    // The count is taken once the panel is up, so the 12 ticks of the next half second do not
    // depend on when exactly it appeared.
    const auto ticks = controller_->updateCounter();
    run(0.5);
    EXPECT_NEAR(double(controller_->updateCounter() - ticks), 12.0, 1.0);
    // The window takes the controller's size.
    EXPECT_DOUBLE_EQ(window_->popover()->frame().size.height, controller_->preferredContentSize().height);
    // Closing hides the window, which stops the refresh.
    controller_->onClose();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(controller_->refreshTimerRunning());
}

TEST_F(PanelWindowOnPluginTest, ChoosingALanguageRebuildsThePanelInIt) {
    if (HasFatalFailure()) return;
    launchWithWindow();
    // The panel is not pinned here, so a click on the status item has to open it and with it
    // create the controller.
    statusItem_.click();
    ASSERT_NE(controller_, nullptr);
    EXPECT_EQ(quitTitle(), QStringLiteral("Quit"));
    const int builds = sections_.generalBuilds;
    // Choosing the entry and calling the action are two steps, and together they may cause only
    // one rebuild, as the build count below shows.
    controller_->langPopup()->setCurrentIndex(controller_->langPopup()->findData(QStringLiteral("ja")));
    controller_->onLanguageChanged();
    // The old widgets must really be gone: the footer search takes the first button it finds,
    // which could otherwise be the one in the old language.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(defaults_.string("QuorraTone_ManualLanguage"), std::string("ja"));
    EXPECT_EQ(sections_.generalBuilds, builds + 1);  // every section made anew
    EXPECT_EQ(quitTitle(), QStringLiteral("終了"));
    // The popup is new as well, so its selection comes from the stored language and not from the
    // index set above.
    EXPECT_EQ(controller_->langPopup()->currentData().toString(), QStringLiteral("ja"));
    EXPECT_EQ(controller_->rtDiagnosticsToggle()->text(), QStringLiteral("RT 診断"));
}

}  // namespace
