// The rows' edge cases against the plug-in on the simulated machine (or without it, where the
// case is about the missing statistics block), and the accordion's pictures.

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <filesystem>

#include "app/engine/EngineClient.h"
#include "tests/settings/support/AccordionSim.h"
#include "tools/gallery/Screenshot.h"

namespace settingstest {
namespace {

using settings::FieldId;
using settings::RowId;
namespace key = settings::key;

// Runs each test against a booted plug-in, so that a test can compare three places: the row, the
// stored defaults and what the plug-in reports.
class WithPlugIn : public AccordionSimTest {
protected:
    void SetUp() override {
        AccordionSimTest::SetUp();
        speed_ = 20;
        bootPlugin();
    }
    // The QuorraToneRT getters are read after a new snapshot; without this call a test could
    // compare values from before the last change.
    void refreshed() { QuorraToneRTUpdateStatsSnapshot(); }
    // The plug-in applies some requests on its control thread: a few of its polls later.
    template <typename Get, typename Want>
    bool plugInShows(Get get, Want want) {
        // The snapshot is taken inside the condition, because waiting on an old one would not show
        // the change. The comparison is exact, also for the strengths, which are doubles.
        return waitUntil([&] {
            QuorraToneRTUpdateStatsSnapshot();
            return get() == want;
        });
    }
};

// No plug-in is booted here, so the effects of a choice are read from the stored defaults, the
// host's call list and the primer's calls.
class WithoutPlugIn : public AccordionSimTest {};

TEST_F(WithPlugIn, HoldFieldsAreSanitisedStoredAndSent) {
    if (HasFatalFailure()) return;
    build();
    // The two fields treat low values differently. For the lock hold, 20 rises to 50, but 0 and -3
    // select 500. For the output-switch hold, 0 is a valid choice and stays, while -1 selects 150.
    // The longest input does not fit in 64 bits; it has to end at the upper limit of 6000 instead
    // of failing to parse or wrapping round.
    const struct { FieldId f; const char* typed; std::int64_t v; const char* name; std::uint32_t (*sent)(); } cases[] = {
        {FieldId::LockStableHold, "20", 50, key::LockStableHoldMs, QuorraToneRTLockStableHoldMs},
        {FieldId::LockStableHold, "0", 500, key::LockStableHoldMs, QuorraToneRTLockStableHoldMs},
        {FieldId::LockStableHold, "-3", 500, key::LockStableHoldMs, QuorraToneRTLockStableHoldMs},
        {FieldId::LockStableHold, "99999", 6000, key::LockStableHoldMs, QuorraToneRTLockStableHoldMs},
        {FieldId::LockStableHold, "99999999999999999999999", 6000, key::LockStableHoldMs, QuorraToneRTLockStableHoldMs},
        {FieldId::OutputSwitchHold, "-1", 150, key::OutputSwitchLockHoldMs, QuorraToneRTOutputSwitchLockHoldMs},
        {FieldId::OutputSwitchHold, "0", 0, key::OutputSwitchLockHoldMs, QuorraToneRTOutputSwitchLockHoldMs},
        {FieldId::OutputSwitchHold, "99999999999999999999999", 6000, key::OutputSwitchLockHoldMs,
         QuorraToneRTOutputSwitchLockHoldMs},
    };
    for (const auto& c : cases) {
        type(c.f, c.typed);
        EXPECT_EQ(text(c.f), std::to_string(c.v)) << c.typed;
        EXPECT_EQ(storedInt(c.name), c.v) << c.typed;
        EXPECT_TRUE(plugInShows(c.sent, static_cast<std::uint32_t>(c.v))) << c.typed;
    }
}

TEST_F(WithPlugIn, CustomStrengthIsClampedAndAnItemDisablesTheField) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    // The text is set before Custom (-1) is chosen, and setText does not finish an edit, so it is
    // the choice that reads the field, cuts 12 to 8 and sends it.
    acc.field(FieldId::PllStrength)->setText("12");
    choose(RowId::PllStrength, -1);
    EXPECT_EQ(text(FieldId::PllStrength), "8");
    EXPECT_TRUE(acc.field(FieldId::PllStrength)->isEnabled());
    EXPECT_DOUBLE_EQ(storedReal(key::PllStrength), 8.0);
    EXPECT_TRUE(plugInShows(QuorraToneRTPllStrengthMultiplier, 8.0));
    type(FieldId::PllStrength, "-2");  // negative, like NaN, is not a strength: the neutral 1.0
    EXPECT_EQ(text(FieldId::PllStrength), "1");
    // An item's tag is the strength in hundredths, so 50 means 0.5. The field then shows the
    // item's value and cannot be edited.
    choose(RowId::PllStrength, 50);
    EXPECT_FALSE(acc.field(FieldId::PllStrength)->isEnabled());
    EXPECT_EQ(text(FieldId::PllStrength), "0.5");
    EXPECT_TRUE(plugInShows(QuorraToneRTPllStrengthMultiplier, 0.5));
}

TEST_F(WithPlugIn, AStrengthNoItemCarriesShowsCustom) {
    if (HasFatalFailure()) return;
    // 1.37 would need the tag 137, which no item has, so the row falls back to Custom and the
    // field carries the number. For 2.0 the tag 200 exists, and the read-back takes the row out of
    // Custom again.
    ASSERT_TRUE(QuorraToneRTSetPllStrengthMultiplier(1.37));
    ASSERT_TRUE(plugInShows(QuorraToneRTPllStrengthMultiplier, 1.37));
    auto& acc = build();
    EXPECT_EQ(tag(RowId::PllStrength), -1);
    EXPECT_TRUE(acc.field(FieldId::PllStrength)->isEnabled());
    EXPECT_EQ(text(FieldId::PllStrength), "1.37");
    ASSERT_TRUE(QuorraToneRTSetPllStrengthMultiplier(2.0));
    ASSERT_TRUE(plugInShows(QuorraToneRTPllStrengthMultiplier, 2.0));
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::PllStrength), 200);
    EXPECT_FALSE(acc.field(FieldId::PllStrength)->isEnabled());
}

TEST_F(WithPlugIn, ReportedLatencyRule) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    choose(RowId::ReportedLat, 1);
    choose(RowId::ReportedSaf, 1);
    refreshed();
    EXPECT_EQ(QuorraToneRTMirrorHardwareLatency(), 1u) << "mirror and mirror: mirror on";
    EXPECT_EQ(QuorraToneRTVirtualLatencySafetyOverrideEnabled(), 0u) << "and the override off";
    EXPECT_FALSE(acc.virtualLatencyOverrideCheckbox()->isChecked());

    // Tag 2 is the custom latency: the typed 5000 is cut to 4096, and the override, off while
    // mirroring, goes on.
    choose(RowId::ReportedLat, 2);
    type(FieldId::CustomLatency, "5000");
    EXPECT_EQ(text(FieldId::CustomLatency), "4096");
    EXPECT_EQ(storedInt(key::OverrideLatency), 4096);
    refreshed();
    EXPECT_EQ(QuorraToneRTVirtualLatencySafetyOverrideEnabled(), 1u);
    EXPECT_EQ(QuorraToneRTVirtualLatencyOverrideFrames(), 4096u);

    // The safety offset may be negative, so -5000 is cut to -4096 and not to 0. Choosing the item
    // 8 afterwards replaces the custom value and locks the field.
    choose(RowId::SafOffset, -2);
    type(FieldId::SafetyOffset, "-5000");
    EXPECT_EQ(text(FieldId::SafetyOffset), "-4096");
    choose(RowId::SafOffset, 8);
    EXPECT_FALSE(acc.field(FieldId::SafetyOffset)->isEnabled());
    EXPECT_EQ(text(FieldId::SafetyOffset), "8");
    refreshed();
    EXPECT_EQ(QuorraToneRTReportedSafetyOffsetMode(), 1u);
    EXPECT_EQ(QuorraToneRTReportedSafetyOffsetFrames(), 8);

    // Follow Fixed Target sends the target just chosen, not the one the plug-in resolved before.
    choose(RowId::FixedTarget, 16);
    choose(RowId::ReportedLat, 3);
    refreshed();
    EXPECT_EQ(QuorraToneRTVirtualLatencyOverrideFrames(), 16u);
    // A target chosen while the latency follows it has to be sent again, so the override moves
    // from 16 to 4 without a new choice in the latency row.
    choose(RowId::FixedTarget, 4);
    refreshed();
    EXPECT_EQ(QuorraToneRTVirtualLatencyOverrideFrames(), 4u);
    EXPECT_TRUE(defaults_.boolean(shell::defaultsKey(key::FixedTargetEnabled)));
    EXPECT_EQ(storedInt(key::FixedTargetFrames), 4);
    choose(RowId::FixedTarget, -2);
    type(FieldId::FixedTarget, "9999");
    EXPECT_EQ(text(FieldId::FixedTarget), "4096");
    choose(RowId::FixedTarget, -1);
    EXPECT_FALSE(defaults_.boolean(shell::defaultsKey(key::FixedTargetEnabled)));
    EXPECT_EQ(storedInt(key::FixedTargetFrames), 0);
    refreshed();
    EXPECT_TRUE(QuorraToneRTFixedCursorLatencyAuto());
}

TEST_F(WithPlugIn, ACustomLatencyEqualToTheDevicesReadsBackAsMirrorDevice) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    refreshed();
    const std::uint32_t hardware = QuorraToneRTOutputHardwareLatency();
    ASSERT_GT(hardware, 0u) << "the simulated output reports a latency";
    choose(RowId::ReportedLat, 2);
    // Typing the device's own latency makes the custom setting indistinguishable from mirroring,
    // which is why the later read-back shows Mirror Device.
    type(FieldId::CustomLatency, std::to_string(hardware).c_str());
    run(1.0);
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::ReportedLat), 2) << "held after the change";
    // One second has already passed, so a further full hold period ends well after the hold does.
    // The read-back may then replace the user's choice and store the result.
    run(settings::kReadBackHoldSeconds);
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::ReportedLat), 1);
    EXPECT_EQ(storedInt(key::MirrorLatency), 1);
}

TEST_F(WithPlugIn, AnOpenPopupAndAFieldBeingEditedAreLeftAlone) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    window_->show();
    const qlonglong shown = tag(RowId::DeviceBuffer);
    const std::int64_t storedBefore = storedInt(key::OutputBufferFrames);
    // If the row already showed 256, the checks below that it stays unchanged would prove nothing.
    ASSERT_NE(shown, 256);
    popup(RowId::DeviceBuffer)->showPopup();
    ASSERT_TRUE(popup(RowId::DeviceBuffer)->view()->isVisible());
    ASSERT_TRUE(QuorraToneRTSetOutputBufferFrames(256));
    QLineEdit* hold = acc.field(FieldId::LockStableHold);
    // In Qt setText does not emit textEdited, so the signal is sent by hand to mark the field as
    // being edited.
    emit hold->textEdited("12");  // typing, not finished
    hold->setText("12");
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(900));
    run(0.5);
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::DeviceBuffer), shown);
    EXPECT_EQ(storedInt(key::OutputBufferFrames), storedBefore);
    EXPECT_EQ(hold->text().toStdString(), "12");
    popup(RowId::DeviceBuffer)->hidePopup();
    // Ending the edit submits the 12, which is raised to 50 and overwrites the 900 set earlier,
    // hence the second call. It also counts as a user's change, so the next read-back has to wait
    // until the hold is over.
    emit hold->editingFinished();
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(900));  // the end of editing sent 50
    run(settings::kReadBackHoldSeconds + 0.1);
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::DeviceBuffer), 256);
    EXPECT_EQ(storedInt(key::OutputBufferFrames), 256);
    EXPECT_EQ(hold->text().toStdString(), "900");
}

TEST_F(WithPlugIn, AChangeIsHeldFourSecondsAndTheReadBackSendsNothing) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    choose(RowId::PllEnable, 1);
    ASSERT_TRUE(QuorraToneRTSetPllEnabled(false));  // someone else turns it off at once
    run(1.0);
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::PllEnable), 1) << "held after the user's change";
    run(settings::kReadBackHoldSeconds);
    // Cleared here so that calls made by the user's own choice do not count against the read-back.
    host_.calls.clear();
    const auto traceBefore = trace_.size();
    acc.syncDriverBackedControlsIfAvailable();
    EXPECT_EQ(tag(RowId::PllEnable), 0);
    EXPECT_EQ(storedInt(key::PllEnabled), 0);
    EXPECT_TRUE(host_.calls.empty()) << "a selection from the read-back is no user's action";
    refreshed();
    EXPECT_FALSE(QuorraToneRTPllEnabled());
    // Only keys the read-back writes itself moved; no action stored a choice.
    for (auto i = traceBefore; i < trace_.size(); ++i) EXPECT_NE(trace_[i], "set QuorraTone_RT_LowLatencyMode");
}

TEST_F(WithPlugIn, CoefficientsRefuseWhatIsNoCoefficientAndResetToTheBuiltIns) {
    if (HasFatalFailure()) return;
    auto& acc = build();
    window_->show();
    QLineEdit* f = acc.pllTuningFields()[3];
    refreshed();
    const double before = QuorraToneRTPllTuningParam(3);
    const double storedBefore = storedReal(settings::pllTuneKey(3).c_str());
    for (const char* refused : {"0", "abc", "-1"}) {
        f->setText(refused);
        // setText alone does not finish an edit, so the signal is sent by hand to have the text
        // judged.
        emit f->editingFinished();
        EXPECT_EQ(f->text().toStdString(), refused) << "the typed text stays";
        EXPECT_EQ(storedReal(settings::pllTuneKey(3).c_str()), storedBefore) << refused;
        refreshed();
        EXPECT_EQ(QuorraToneRTPllTuningParam(3), before) << refused;
    }
    f->setText("1e-6");
    emit f->editingFinished();
    // The accepted value is written back in plain decimals, so 1e-6 becomes 0.000001.
    EXPECT_EQ(f->text().toStdString(), "0.000001");
    EXPECT_DOUBLE_EQ(storedReal(settings::pllTuneKey(3).c_str()), 1e-6);
    refreshed();
    EXPECT_DOUBLE_EQ(QuorraToneRTPllTuningParam(3), 1e-6);
    acc.pllTuningEnableCheckbox()->click();
    EXPECT_TRUE(defaults_.boolean(shell::defaultsKey(key::PllTuningEnabled)));
    // No editingFinished is sent for this field, so it is the Apply button that reads it and
    // stores 0.5.
    acc.pllTuningFields()[15]->setText("0.5");
    acc.pllTuningApplyButton()->click();
    EXPECT_DOUBLE_EQ(storedReal(settings::pllTuneKey(15).c_str()), 0.5);

    acc.pllTuningResetButton()->click();
    EXPECT_FALSE(acc.pllTuningEnableCheckbox()->isChecked());
    EXPECT_FALSE(defaults_.boolean(shell::defaultsKey(key::PllTuningEnabled)));
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Reset removes the keys instead of storing the defaults in them, so no tuned value is
        // left behind.
        EXPECT_FALSE(stored(settings::pllTuneKey(i).c_str())) << i;
        EXPECT_EQ(acc.pllTuningFields()[i]->text().toStdString(), settings::FormatPllTuneValue(engine::kPllTuningDefaults[i]));
    }
    // Two literals pin the format: the loop above compares against FormatPllTuneValue itself and
    // would not notice a change in it.
    EXPECT_EQ(acc.pllTuningFields()[15]->text().toStdString(), "0.25");
    EXPECT_EQ(acc.pllTuningFields()[0]->text().toStdString(), "0.000000005");
    refreshed();
    EXPECT_DOUBLE_EQ(QuorraToneRTPllTuningParam(3), engine::kPllTuningDefaults[3]);
}

TEST_F(WithoutPlugIn, KeepLowLatencyRunsThePrimerAt512AndKeepsThePhaseTargetPending) {
    build();
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());
    // Tag 2 is Keep Low Latency. With no block to receive the phase target the request stays
    // pending, while the primer, which needs no plug-in, starts at 512.
    choose(RowId::PlaybackStandby, 2);
    EXPECT_EQ(storedInt(key::LowLatencyMode), 2);
    ASSERT_FALSE(primerCalls().empty());
    EXPECT_EQ(primerCalls().front(), "start 512");
    EXPECT_TRUE(host_.pending) << "the phase target could not be sent";
    EXPECT_TRUE(accordion_->applyPlaybackStandbyPhaseTarget() == false);
    primerCalls().clear();
    const auto buffers = storedInt(key::OutputBufferFrames);
    choose(RowId::PlaybackStandby, 0);
    EXPECT_EQ(primerCalls(), std::vector<std::string>{"stop"});
    EXPECT_FALSE(host_.pending);
    EXPECT_EQ(storedInt(key::OutputBufferFrames), buffers);
    // In Standby Only a phase target is only stored.
    choose(RowId::PlaybackStandby, 1);
    host_.calls.clear();
    choose(RowId::PhaseTarget, 48);
    EXPECT_EQ(storedInt(key::PhaseTargetFrames), 48);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"updateUI"}) << "nothing pending, nothing sent";
}

TEST_F(WithoutPlugIn, AStoredRouterModeNoItemCarriesShowsCapWindow) {
    defaults_.setInteger(shell::defaultsKey(key::RouterMode), 7);
    build();
    EXPECT_EQ(tag(RowId::RouterMode), 0);
}

TEST_F(WithoutPlugIn, VirtualBufferDrivesThePrimerOnlyInStandby) {
    build();
    // The primer call depends on the stored mode and the chosen frames. In mode 1, 256 starts it
    // and 0 makes no call; in mode 2, 0 makes no call either; in mode 0 both choices stop it. The
    // frames are stored in every case.
    const struct { std::int64_t standby; qlonglong frames; std::vector<std::string> calls; } cases[] = {
        {1, 0, {}}, {1, 256, {"start 256"}}, {2, 0, {}}, {0, 256, {"stop"}}, {0, 0, {"stop"}},
    };
    for (const auto& c : cases) {
        // The mode is stored directly and not chosen in its row, so the calls recorded are those
        // of the buffer row alone.
        defaults_.setInteger(shell::defaultsKey(key::LowLatencyMode), c.standby);
        primerCalls().clear();
        choose(RowId::VirtualBuffer, c.frames);
        EXPECT_EQ(primerCalls(), c.calls) << c.standby << " " << c.frames;
        EXPECT_EQ(storedInt(key::VirtualBufferFrames), c.frames);
    }
}

TEST_F(WithoutPlugIn, StoredKeysAndRowFallbacksShowAtBuild) {
    // The keys are stored before build, which reads them. Two are older forms: the phase-only flag
    // shows as router mode 1, and 4 polls become 200 ms, 50 for each. Others hold values their
    // rows do not offer, and each row has its own fallback: clock path 5 shows 1, latency 7 shows
    // 8, phase target 20 shows 32, standby 9 shows 1.
    defaults_.setInteger(shell::defaultsKey(key::RouterPhaseOnly), 1);
    defaults_.setInteger(shell::defaultsKey(key::LockEnterConsecutivePolls), 4);
    defaults_.setInteger(shell::defaultsKey(key::ClockPath), 5);
    defaults_.setInteger(shell::defaultsKey(key::LatencyStrategy), 7);
    defaults_.setInteger(shell::defaultsKey(key::PhaseTargetFrames), 20);
    defaults_.setInteger(shell::defaultsKey(key::LowLatencyMode), 9);
    auto& acc = build();
    EXPECT_EQ(tag(RowId::RouterMode), 1) << "the legacy phase-only flag";
    EXPECT_EQ(text(FieldId::LockStableHold), "200") << "the legacy poll count";
    EXPECT_EQ(storedInt(key::LockStableHoldMs), 200);
    EXPECT_EQ(tag(RowId::ClockPath), 1);
    EXPECT_EQ(tag(RowId::LatencySnap), 8);
    EXPECT_EQ(tag(RowId::PhaseTarget), 32);
    EXPECT_EQ(tag(RowId::PlaybackStandby), 1);
    EXPECT_EQ(tag(RowId::DeviceBuffer), -1);
    EXPECT_EQ(storedInt(key::OutputBufferFrames), -1);
    EXPECT_EQ(tag(RowId::VirtualBuffer), 0);
    EXPECT_EQ(tag(RowId::SampleRate), 44100) << "no request leaves the first rate showing";
    // A fresh installation: the fixed target of 0 samples, None, Mirror Device, Auto (D).
    EXPECT_EQ(tag(RowId::FixedTarget), 0);
    EXPECT_EQ(tag(RowId::ReportedLat), 0);
    EXPECT_EQ(tag(RowId::ReportedSaf), 1);
    EXPECT_EQ(tag(RowId::SafOffset), -1);
    EXPECT_FALSE(acc.field(FieldId::SafetyOffset)->isEnabled());
    // A choice in the row writes the new key and clears the legacy flag, so the two cannot
    // contradict each other afterwards.
    choose(RowId::RouterMode, 2);
    EXPECT_EQ(storedInt(key::RouterMode), 2);
    EXPECT_EQ(storedInt(key::RouterPhaseOnly), 0);
}

TEST_F(WithoutPlugIn, AccordionsShowHideAndKeepTheirFlags) {
    auto& acc = build(false);
    window_->show();
    EXPECT_TRUE(acc.contentStack()->isHidden());
    acc.setExpanded(true);
    EXPECT_FALSE(acc.contentStack()->isHidden());
    EXPECT_TRUE(acc.developerToggle()->isHidden()) << "hidden until the expert unlock";
    acc.setDeveloperSettingsVisible(true);
    EXPECT_FALSE(acc.developerToggle()->isHidden());
    EXPECT_TRUE(acc.developerStack()->isHidden()) << "collapsed while its flag is off";
    static_cast<QPushButton*>(acc.developerToggle())->click();
    EXPECT_FALSE(acc.developerStack()->isHidden());
    EXPECT_TRUE(defaults_.boolean(shell::defaultsKey(key::DeveloperExpanded)));
    static_cast<QPushButton*>(acc.experimentalToggle())->click();
    EXPECT_TRUE(defaults_.boolean(shell::defaultsKey(key::ExperimentalExpanded)));
    EXPECT_FALSE(acc.experimentalStack()->isHidden());
    // Two clicks open the section and close it again, so the flag ends false and the stack hidden;
    // a handler that could only open would fail here.
    static_cast<QPushButton*>(acc.pllTuningToggle())->click();
    static_cast<QPushButton*>(acc.pllTuningToggle())->click();
    EXPECT_FALSE(defaults_.boolean(shell::defaultsKey(key::PllTuningExpanded)));
    EXPECT_TRUE(acc.pllTuningStack()->isHidden());
    EXPECT_GT(layoutCallbacks_, 0);
    EXPECT_TRUE(acc.resetAccessibilityRow()->isHidden());
    acc.onPowerSavingTimeoutChanged(30);
    EXPECT_EQ(storedInt(key::PowerSavingTimeout), 30);
}

TEST_F(WithoutPlugIn, ARebuildRemovesTheViewsAndAClickAfterwardsReachesNoOne) {
    auto& acc = build();
    QPointer<QWidget> toggle = acc.toggleButton();
    QPointer<QComboBox> row = popup(RowId::RouterMode);
    accordion_.reset();
    emit row->activated(1);  // a late signal from a view on its way out
    EXPECT_FALSE(stored(key::RouterMode) && storedInt(key::RouterMode) == 1);
    // Deferred deletions normally wait for the event loop, which is not running at this point, so
    // they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(toggle.isNull());
    EXPECT_TRUE(row.isNull());
    // The other order: the panel's views go first, then the section.
    build();
    // No check follows: the test passes if the section can be destroyed after the views it pointed
    // to are already gone.
    window_.reset();
    accordion_.reset();
}

// --- pictures ---

void screenshot(QWidget& w, const std::string& name) {
    EXPECT_TRUE(gallery::saveScreenshot(w, std::filesystem::path(QUORRA_SCREENSHOT_DIR) / (name + ".png"))) << name;
}

// Every label of a row must fit beside its control inside the 288-point panel.
void expectTextsFit(QWidget& root) {
    for (QLabel* l : root.findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&root) || l->text().isEmpty()) continue;
        EXPECT_LE(l->sizeHint().width(), l->width() + 1) << l->text().toStdString() << " is cut";
        const QPoint right = l->mapTo(&root, QPoint(l->width(), 0));
        EXPECT_LE(right.x(), 288) << l->text().toStdString();
    }
    // Every control lies wholly inside its row, and every row inside its stack, up to the panel.
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root) || (!qobject_cast<QComboBox*>(w) && !qobject_cast<QLineEdit*>(w))) continue;
        // A widget's geometry is in its parent's coordinates, so the check climbs one level at a
        // time until it reaches the root. A control that fits its row can still lie in a row that
        // sticks out of its stack.
        for (QWidget* at = w; at != &root && at->parentWidget(); at = at->parentWidget())
            EXPECT_TRUE(at->parentWidget()->rect().contains(at->geometry()))
                << w->metaObject()->className() << " " << w->toolTip().toStdString() << " "
                << w->property("text").toString().toStdString() << " sticks out of " << at->parentWidget()->width();
    }
    // Every item of a popup fits beside its arrow (the style's measure of the longest).
    for (QComboBox* c : root.findChildren<QComboBox*>()) {
        if (!c->isVisibleTo(&root)) continue;
        EXPECT_LE(c->sizeHint().width(), c->width()) << c->itemText(0).toStdString() << "... is cut";
    }
}

// WithPlugIn takes no parameter, so the language comes in through WithParamInterface and the
// fixture's set-up is kept as it is.
class Pictures : public WithPlugIn, public ::testing::WithParamInterface<const char*> {};

TEST_P(Pictures, TheAccordionOpenAndTheDeveloperSettings) {
    if (HasFatalFailure()) return;
    const std::string language = GetParam();
    // Language and flags go in before build, so that the sections come up open and their contents
    // are measured. The developer part stays out of the first picture, because its own visibility
    // is switched on only after it.
    defaults_.setString(shell::defaultsKey("ManualLanguage"), language);
    defaults_.setBool(shell::defaultsKey(key::DeveloperExpanded), true);
    defaults_.setBool(shell::defaultsKey(key::ExperimentalExpanded), true);
    defaults_.setBool(shell::defaultsKey(key::PllTuningExpanded), true);
    auto& acc = build(true);
    window_->show();
    window_->adjustSize();
    expectTextsFit(*window_);
    screenshot(*window_, "settings_advanced_" + language);
    acc.setDeveloperSettingsVisible(true);
    acc.resetAccessibilityRow()->setVisible(true);
    window_->adjustSize();
    expectTextsFit(*window_);
    screenshot(*window_, "settings_developer_" + language);
}

INSTANTIATE_TEST_SUITE_P(Languages, Pictures, ::testing::Values("en", "ja"));

}  // namespace
}  // namespace settingstest
