// The refresh timer and its tick, the added-latency label and the full refresh.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <cmath>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineClient.h"
#include "app/panel/controller/PopoverStyle.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/SpectrumView.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"
#include "platform/clock/Clock.h"

namespace panel {
namespace {

// Selects the item whose data is `tag`, only when that is not already the selection.
void selectTag(QComboBox* popup, const QVariant& tag) {
    if (!popup) return;
    // An unknown tag gives -1. The selection is then left as it is, whereas setCurrentIndex(-1)
    // would clear it.
    const int index = popup->findData(tag);
    if (index >= 0 && popup->currentIndex() != index) popup->setCurrentIndex(index);
}

// Clears a flag when the scope ends, however it ends.
class FlagGuard {
public:
    // Sets the flag whatever it was before and does not restore an earlier true, so the caller
    // must test the flag before making a guard.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    // A copy would clear the flag when it is destroyed, while the first guard is still in its
    // scope.
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

// Steady nanoseconds, unaffected by changes of the wall clock. The change stamps and the hold
// checks use this same value, so they must not be mixed with seconds.
std::int64_t PopoverViewController::now() const { return platform::clock().steadyNanos(); }

bool PopoverViewController::windowVisible() const {
    const QWidget* w = window();
    return w && w->isVisible();
}

// An ID of 0 stands for no timer. Resetting it makes a second call harmless and lets
// updateTimerForAnalyzer start a fresh timer.
void PopoverViewController::stopRefreshTimer() {
    if (refreshTimer_) runLoop_.stopTimer(refreshTimer_);
    refreshTimer_ = 0;
}

// --- timer ---

void PopoverViewController::updateTimerForAnalyzer(bool) {
    // The argument is ignored: the window's visibility and the stored rate decide alone. A hidden
    // window gets no timer, and a later call with the window visible starts one.
    if (!windowVisible()) {
        stopRefreshTimer();
        currentRefreshInterval_ = 0;
        return;
    }
    const int fps = policy::normalizedRefreshFps(delegate_.services().defaults.integer(shell::defaultsKey("UIRefreshFPS")));
    selectTag(uiFpsPopup_, fps);
    const double interval = 1.0 / fps;
    // Keeps a running timer whose interval is unchanged, so frequent calls from updateUI do not
    // restart its period. 60 and 30 frames per second differ by about 0.0167 s, far above the
    // tolerance, and lead to a restart.
    if (refreshTimer_ && std::fabs(currentRefreshInterval_ - interval) < 0.0001) return;
    stopRefreshTimer();
    // The run loop's timers keep firing while a menu tracks or the panel resizes.
    refreshTimer_ = runLoop_.startTimer(interval, scope_.wrap([this] { updateRealtimeStats(); }));
    currentRefreshInterval_ = interval;
}

// --- tick ---

void PopoverViewController::updateRealtimeStats() {
    // A tick that finds the window hidden stops its own timer through this call.
    if (!windowVisible()) {
        updateTimerForAnalyzer(false);
        return;
    }
    if (isUpdatingRealtimeStats_) return;  // re-entered through a nested event loop
    // Made only after the test above: a guard built in a re-entered call would clear the flag on
    // return while the outer tick is still running.
    FlagGuard guard(isUpdatingRealtimeStats_);

    // Comes first so that the status and counter reads of this tick follow the update.
    QuorraToneRTUpdateStatsSnapshot();

    // Without bands from the plug-in the application's own analysers take the forwarded audio.
    float probe = 0;
    // There is room for one band only because just the count matters here. Either a failed read or
    // a count of 0 turns to the forwarder, which may itself be missing.
    std::uint32_t bands = 0;
    if (!QuorraToneRTReadSpectrumBands(&probe, 1, &bands) || bands == 0)
        if (AudioForwarder* forwarder = GetAudioForwarder()) forwarder->UpdateVisualizers();

    if (lockLed_)
        lockLed_->setState(policy::lockLedState(QuorraToneRTIsStatsAvailable(), QuorraToneRTPowerState(),
                                                QuorraToneRTPhaseLockStatus()));

    ++updateCounter_;

    if (visualizerController_) visualizerController_->update();

    const std::uint64_t inits = QuorraToneRTInitEventCount();
    const std::uint32_t underflows = QuorraToneRTUnderflowEventCount();
    // Compared with the counts of the previous tick by inequality, not by "greater than", so a
    // counter that went back to 0 also counts as a change.
    const bool changed = inits != lastRTInit_ || underflows != lastRTUnderflow_;
    const double interval = policy::effectiveRefreshInterval(currentRefreshInterval_);
    if (rtDiagnosticsController_)
        rtDiagnosticsController_->updateWithCounter(updateCounter_, interval, changed, isRTDiagnosticsExpanded_);
    // New diagnostics text can change the height. Measuring is limited to changed counts and an
    // open section, so an ordinary tick does not resize the panel.
    if (changed && isRTDiagnosticsExpanded_) updateSize();
    lastRTInit_ = inits;
    lastRTUnderflow_ = underflows;

    updateAddedLatencyDisplay();

    // Runs the slower synchronisation on every n-th tick: with a stride of 30, on ticks 30, 60 and
    // 90. The stride must not be 0, as it is a divisor.
    if (updateCounter_ % policy::syncStride(interval) == 0) {
        if (outputSectionController_)
            outputSectionController_->syncForwardSelectionIfNeeded(delegate_.selectedName, delegate_.isQuorraToneDefault);
        if (advancedSectionController_) advancedSectionController_->syncDriverBackedControlsIfAvailable();
    }

    // The flag is cleared only when the section reports success; after a failure the next tick
    // tries again. While the stored mode is not 2, the request stays pending and is not dropped.
    if (pendingPhaseTargetApply_ && advancedSectionController_ &&
        delegate_.services().defaults.integer(shell::defaultsKey("RT_LowLatencyMode")) == 2)
        pendingPhaseTargetApply_ = !advancedSectionController_->applyPlaybackStandbyPhaseTarget();

    // This popup follows the engine on every tick, without the hold the clock-mode and
    // rate-fallback popups have.
    if (QComboBox* chunkPopup = advancedPopup(AdvancedPopup::PublishChunk))
        selectTag(chunkPopup, QuorraToneRTPublishChunkFrames());
}

// --- added latency ---

void PopoverViewController::setLabelIfChanged(QLabel* label, const std::string& text, std::string& cache) {
    // The cache stands for what the label shows. Whoever replaces the label or sets its text
    // elsewhere must reset the cache too, or an equal text will never reach the label.
    if (cache == text) return;
    cache = text;
    if (label) label->setText(QString::fromStdString(text));
}

void PopoverViewController::updateAddedLatencyDisplay() {
    if (!addedLatencyLabel_) return;
    const std::int64_t t = now();
    // The label has its own pace, independent of the frame rate. The stamp moves only when an
    // update is due, so skipped ticks do not put the next one off.
    if (!policy::addedLatencyDue(lastAddedLatencyDisplayUpdate_, t)) return;
    lastAddedLatencyDisplayUpdate_ = t;
    const std::string text =
        policy::addedLatencyText(QuorraToneRTIsStatsAvailable(), QuorraToneRTHostTimeLatencyValid(),
                                 QuorraToneRTOutputSampleRateHz(), QuorraToneRTHostTimeLatencyAvgSamples());
    setLabelIfChanged(addedLatencyLabel_, text, cachedAddedLatency_);
}

// --- full refresh ---

void PopoverViewController::updateUI() {
    // Brings every control in line with the stored settings and the engine, then measures and
    // restarts the timer. Most actions end here. Before the panel is loaded it does nothing, the
    // timer included.
    if (!loaded_) return;
    if (generalSettingsController_) generalSettingsController_->updateUI();

    refreshPanelState();

    selectTag(uiFpsPopup_,
              policy::normalizedRefreshFps(delegate_.services().defaults.integer(shell::defaultsKey("UIRefreshFPS"))));
    if (rtDiagnosticsToggle_) rtDiagnosticsToggle_->setText(qtext("MENU_RT_STATS", "RT Diagnostics"));
    if (auto* toggle = qobject_cast<QAbstractButton*>(advancedToggle_))
        toggle->setText(qtext("MENU_ADVANCED", "Advanced Settings"));

    selectTag(powerSavingPopup_, QuorraToneRTIdleTimeout());

    const std::int64_t t = now();
    // For a while after the user's change the popup keeps the user's choice; once the hold is
    // over, it shows what the engine reports.
    if (!policy::clockModeHoldActive(lastClockModeChangeTime_, t))
        selectTag(advancedPopup(AdvancedPopup::ClockMode), QuorraToneRTClockMode());
    if (!policy::clockModeHoldActive(lastRateFallbackChangeTime_, t))
        selectTag(advancedPopup(AdvancedPopup::RateFallback), QuorraToneRTRateFallbackPolicy());

    refreshSampleRate();
    refreshDriverButton();

    if (outputSectionController_) {
        // The reload comes first because its status text is also the title of the compact popup.
        const std::string status = outputSectionController_->reloadDeviceSections(
            delegate_.showOtherVirtual, delegate_.selectedID, delegate_.selectedName, QuorraToneRTOutputChannelBase());
        outputSectionController_->updateCompactOutputPopup(outputPopup_, status);
        cachedOutput_ = status;
    }

    // Follows all the changes of text and sections above, so that they are included in the
    // measured height.
    updateSize();
    updateTimerForAnalyzer(true);
}

void PopoverViewController::refreshPanelState() {
    if (pinButton_) {
        if (delegate_.isPinned)
            style::setSymbol(pinButton_, Symbol::PinFill, style::toQColor(colors::systemBlue), 1.0);
        else
            style::setSymbol(pinButton_, Symbol::Pin, style::toQColor(colors::tertiaryLabelColor), 0.5);
    }
    // With no stored language the item tagged "System" is selected.
    if (langPopup_) {
        const std::string stored =
            delegate_.services().defaults.string(shell::defaultsKey("ManualLanguage")).value_or("System");
        selectTag(langPopup_, QString::fromStdString(stored));
    }
}

void PopoverViewController::refreshSampleRate() {
    QComboBox* popup = advancedPopup(AdvancedPopup::SampleRate);
    if (!popup) return;
    // Taken here as well, since a full refresh can run while no tick does.
    QuorraToneRTUpdateStatsSnapshot();
    const AudioObjectID d = delegate_.selectedID;
    const double nominal = d != 0 ? GetDeviceNominalSampleRate(d) : 0.0;
    // Converting a NaN, negative or too large number to 32 bits would be undefined, so only finite
    // values between 0 and 4.0e9 are rounded: 44099.9 becomes 44100. Anything else, including no
    // device, falls back to the engine's output rate.
    const std::uint32_t hw = nominal > 0 && std::isfinite(nominal) && nominal < 4.0e9
                                 ? std::uint32_t(std::lround(nominal))
                                 : QuorraToneRTOutputSampleRateHz();
    const std::uint32_t req = QuorraToneRTSampleRateRequestHz();
    const std::uint32_t virtualRate = QuorraToneRTVirtualSampleRateHz(), outputRate = QuorraToneRTOutputSampleRateHz();
    // The first rate that is not 0 wins: virtual, then output, then hardware. With 0, 48000 and
    // 44100 the result is 48000.
    const std::uint32_t shown = virtualRate != 0 ? virtualRate : outputRate != 0 ? outputRate : hw;

    // The device is asked for its rates only when the selection differs from the last one that
    // gave a list, not on every refresh.
    if (d != 0 && d != lastCheckedSRDeviceID_) {
        supportedRates_.clear();
        for (UInt32 r : GetAvailableNominalSampleRates(d)) supportedRates_.push_back(r);
        // An empty list is asked for again on the next refresh.
        if (!supportedRates_.empty()) lastCheckedSRDeviceID_ = d;
        // Collected in item order, because `enabled` is read by the same index below.
        std::vector<std::uint32_t> tags;
        for (int i = 0; i < popup->count(); ++i) tags.push_back(popup->itemData(i).toUInt());
        const std::vector<bool> enabled = policy::enabledSampleRates(tags, supportedRates_);
        if (auto* model = qobject_cast<QStandardItemModel*>(popup->model()))
            for (int i = 0; i < popup->count(); ++i)
                if (QStandardItem* item = model->item(i)) item->setEnabled(enabled[std::size_t(i)]);
    }

    // Just after a request for 96000, the popup shows 96000 even if the engine still reports
    // 48000; when the hold ends, the reported rate is shown.
    const std::uint32_t v = req != 0 && policy::sampleRateHoldActive(lastSampleRateChangeTime_, now()) ? req : shown;
    // A 0 means that no rate is known, so the stored request and the selection both stay as they
    // are.
    if (v != 0) {
        delegate_.services().defaults.setInteger(shell::defaultsKey("RTSampleRateRequest"), v);
        selectTag(popup, v);
    }
}

void PopoverViewController::refreshDriverButton() {
    if (!driverBtn_) return;
    // Starts from a neutral look because the cases below set only what differs. The up-to-date
    // case sets no icon, so without this reset a former warning triangle would remain.
    driverBtn_->setEnabled(false);
    driverBtn_->setIcon(QIcon());
    driverBtn_->setProperty("clickable", false);
    style::setTint(driverBtn_, style::toQColor(colors::tertiaryLabelColor));

    const shell::DriverSeam& driver = delegate_.seams().driver;
    const policy::DriverButton look =
        policy::driverButton(driver.driverStatus(), driver.bundledDriverVersion(), driver.bundledDriverBuild(),
                             driver.installedDriverVersion(), driver.installedDriverBuild());
    std::string title;
    QColor colour = style::toQColor(colors::tertiaryLabelColor);
    switch (look.kind) {
    case policy::DriverButton::Kind::NotInstalled:
        title = text(look.key, "Driver not installed – click to install");
        colour = style::toQColor(colors::systemRed);
        driverBtn_->setIcon(symbolIcon(Symbol::ExclamationmarkTriangleFill, colour, 10));
        break;
    case policy::DriverButton::Kind::UpdateAvailable:
        title = delegate_.localizedWithFormat(look.key, {look.first, look.second}, "Driver update available: v%@ (%@)");
        colour = style::toQColor(colors::systemOrange);
        driverBtn_->setIcon(symbolIcon(Symbol::ArrowUpCircleFill, colour, 10));
        break;
    case policy::DriverButton::Kind::Current:
        title = delegate_.localizedWithFormat(look.key, {look.first, look.second}, "Driver v%@ (%@) is up to date");
        break;
    }
    driverBtn_->setIconSize(QSize(10, 10));
    // The button ends up enabled in each case; whether a click is meant to do something is carried
    // by this property alone.
    driverBtn_->setProperty("clickable", look.clickable);
    driverBtn_->setEnabled(true);
    style::setTint(driverBtn_, colour);
    driverBtn_->setText(QString::fromStdString(title));
}

}  // namespace panel
