// The actions of the panel's own controls and the actions the sections send to the controller.

#include <QComboBox>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "app/panel/controller/PopoverStyle.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"

namespace panel {

// The block goes through `scope_` before the run loop holds it, just as the refresh timer's
// callback does. Schedule delayed work that captures `this` here and not on `runLoop_` directly.
void PopoverViewController::after(double seconds, std::function<void()> block) {
    runLoop_.after(seconds, scope_.wrap(std::move(block)));
}

// Null while the accordion section is absent, so callers must allow for it: selectTag ignores a
// null popup and refreshSampleRate returns early.
QComboBox* PopoverViewController::advancedPopup(AdvancedPopup which) const {
    return advancedSectionController_ ? advancedSectionController_->popup(which) : nullptr;
}

// --- window controls ---

void PopoverViewController::onClose() {
    // The frame is saved while the window is still up, before it is ordered out.
    delegate_.seams().panel.savePinnedFrameIfNeeded();
    if (window_.orderOut) window_.orderOut();
}

// A given `switchState` is taken as it stands, so passing false to an unpinned panel leaves it
// unpinned; an empty one flips the current pin.
void PopoverViewController::togglePin(std::optional<bool> switchState) {
    const bool pinned = switchState ? *switchState : !delegate_.isPinned;
    delegate_.setIsPinned(pinned);
    updateUI();
    // Asks the delegate again instead of trusting `pinned`, so a frame is saved only if the pin
    // took. It runs after updateUI, whose updateSize can still change the window's size.
    if (delegate_.isPinned) delegate_.seams().panel.savePinnedFrameIfNeeded();
}

void PopoverViewController::toggleMinMode() {
    isMinMode_ = !isMinMode_;
    auto& defaults = delegate_.services().defaults;
    defaults.setBool("QuorraTone_MinMode", isMinMode_);
    defaults.synchronize();
    // Visibility has to change first: updateUI ends by measuring the stacks, and hidden views take
    // no height there.
    applyMinModeLayout();
    updateUI();
}

// The flag is flipped and stored even with no section present. applyMinModeLayout reads it too, to
// decide whether the advanced stack comes back when the minimum mode ends.
void PopoverViewController::toggleAdvanced() {
    isAdvancedExpanded_ = !isAdvancedExpanded_;
    if (advancedSectionController_) advancedSectionController_->setExpanded(isAdvancedExpanded_);
    auto& defaults = delegate_.services().defaults;
    defaults.setBool(shell::defaultsKey("UI_AdvancedExpanded"), isAdvancedExpanded_);
    defaults.synchronize();
    updateSize();
}

// The order matters when opening: show the stack, fill its labels, activate the layout, then
// measure. Measuring earlier would miss the text the update puts in.
void PopoverViewController::toggleRTDiagnosticsSection() {
    isRTDiagnosticsExpanded_ = !isRTDiagnosticsExpanded_;
    if (rtDiagnosticsStack_) rtDiagnosticsStack_->setVisible(isRTDiagnosticsExpanded_);
    if (rtDiagnosticsToggle_) rtDiagnosticsToggle_->setIcon(AccordionChevronImage(isRTDiagnosticsExpanded_));
    auto& defaults = delegate_.services().defaults;
    defaults.setBool(shell::defaultsKey("UI_RTDiagnosticsExpanded"), isRTDiagnosticsExpanded_);
    defaults.synchronize();
    // Fills the labels now with the current count instead of waiting for the next tick, and passes
    // `statsChanged` as true although no event count was compared.
    if (isRTDiagnosticsExpanded_ && rtDiagnosticsController_)
        rtDiagnosticsController_->updateWithCounter(updateCounter_, policy::effectiveRefreshInterval(currentRefreshInterval_),
                                                    true, true);
    if (layout()) layout()->activate();
    updateSize();
    // The labels the update filled are measured again once the event loop laid them out.
    if (isRTDiagnosticsExpanded_) after(0, [this] { updateSize(); });
}

// --- the expert gesture ---

void PopoverViewController::onVersionClick() {
    // Only the time of the click is handed over; the unlock runs when `expert_` reports the
    // gesture as complete.
    if (expert_.click(now())) unlockExpertFeatures();
}

// Takes effect once. The state is marked before anything is revealed, so a further call returns at
// the first line. Each part is optional and skipped when absent.
void PopoverViewController::unlockExpertFeatures() {
    if (expert_.unlocked()) return;
    expert_.markUnlocked();
    if (generalSettingsController_) generalSettingsController_->setExpertModeEnabled(true);
    if (advancedSectionController_) advancedSectionController_->setDeveloperSettingsVisible(true);
    if (resetAccessibilityRow_) resetAccessibilityRow_->show();
    // The reveal takes 0.3 s; the window follows when it is done.
    after(0.3, [this] {
        if (window_.refreshPopoverLayout) window_.refreshPopoverLayout();
        QUORRA_LOG("[QuorraTone] Expert Mode Unlocked!");
    });
}

// --- volume and mute ---

void PopoverViewController::setSystemVolume(float volume) {
    // Display only: it moves the meter and writes nothing to the device. The way back, from meter
    // to device, is onVolumeMeterChanged.
    if (levelMeterView_) levelMeterView_->setSystemVolume(volume);
}

// Shows a mute state in the meter, the visualizer and the button without writing it to the device;
// toggleMute does the writing and then calls this.
void PopoverViewController::setSystemMute(bool muted) {
    if (levelMeterView_) levelMeterView_->setMuted(muted);
    if (visualizerController_) visualizerController_->setMuted(muted);
    if (muteButton_) {
        if (muted)
            style::setSymbol(muteButton_, Symbol::SpeakerSlashFill, style::toQColor(colors::systemRed), 1.0);
        else
            style::setSymbol(muteButton_, Symbol::SpeakerWave2Fill, style::toQColor(colors::secondaryLabelColor), 1.0);
    }
}

void PopoverViewController::toggleMute() {
    // The new state is the opposite of what the delegate last read, not of what the button shows.
    // From false, true is written; if the device still reports false afterwards, the plain speaker
    // symbol stays.
    const bool m = delegate_.muted;
    delegate_.writeSystemMute(!m);
    // The panel shows what the device reports now: a write that failed leaves the old state.
    delegate_.updateSystemMute();
    setSystemMute(delegate_.muted);
}

void PopoverViewController::onVolumeMeterChanged() {
    // The meter already shows the new value, so it is read back from there and only sent on.
    if (levelMeterView_) delegate_.writeSystemVolume(levelMeterView_->systemVolume());
}

// --- language, driver, quit ---

void PopoverViewController::onLanguageChanged() {
    // The choice is carried by the item's data, not by its visible text; refreshPanelState finds
    // the item again by the same kind of data.
    if (!langPopup_) return;
    // The rebuild this starts replaces the popup: take its choice first.
    const std::string code = langPopup_->currentData().toString().toStdString();
    delegate_.onLanguageSelect(code);
    updateUI();
}

void PopoverViewController::onUpdateDriver() {
    delegate_.seams().driver.onUpdateDriver();
    // Leads to refreshDriverButton, which asks for the driver's status and versions again.
    updateUI();
}

void PopoverViewController::onQuit() { delegate_.onQuit(); }

// --- output ---

void PopoverViewController::onCompactOutputPopupChanged() {
    if (outputSectionController_ && outputPopup_) outputSectionController_->onCompactOutputPopupChanged(outputPopup_);
}

void PopoverViewController::onSelectSystemOutput(AudioObjectID device) {
    // The switch can take a while; no tick runs into it. updateUI starts the timer again.
    stopRefreshTimer();
    // Together with the stopped timer this marks that nothing is running. updateTimerForAnalyzer
    // returns early only for a live timer with the same interval, so it will start a new one.
    currentRefreshInterval_ = 0;
    delegate_.onSelectDefaultDeviceID(device);
    updateUI();
}

void PopoverViewController::onSelectDevice(AudioObjectID device) {
    delegate_.onSelectID(device);
    // The refresh reloads the device lists and, if the selected ID changed, makes
    // refreshSampleRate ask for the new device's rates.
    updateUI();
}

void PopoverViewController::onSelectOutputChannelPair(std::uint32_t channelBase) {
    // The engine holds the channel base; updateUI reads it back from there and passes it to the
    // output section.
    QuorraToneRTSetOutputChannelBase(channelBase);
    updateUI();
}

// --- general settings ---

void PopoverViewController::onUIFPSChanged(int fps) {
    const int stored = policy::normalizedRefreshFps(fps);
    // Must be stored before the next call, which takes no rate as an argument and reads it from
    // the defaults.
    delegate_.services().defaults.setInteger(shell::defaultsKey("UIRefreshFPS"), stored);
    updateTimerForAnalyzer(true);
}

void PopoverViewController::onPowerSavingTimeoutChanged(int seconds) {
    // The General Settings popup ends up in the advanced section, so with that section absent the
    // choice is not sent.
    if (advancedSectionController_) advancedSectionController_->onPowerSavingTimeoutChanged(seconds);
}

void PopoverViewController::onResetToDefaults() { delegate_.seams().settings.onResetToDefaults(); }

void PopoverViewController::onUninstallDriver() {
    delegate_.seams().driver.onUninstallDriver();
    updateUI();
}

void PopoverViewController::onFullUninstall() { delegate_.seams().driver.onFullUninstall(); }

// --- accordion ---

void PopoverViewController::stampSampleRateChange() { lastSampleRateChangeTime_ = now(); }
// Starts the hold during which updateUI leaves the clock-mode popup alone, so a value the engine
// still reports from before cannot replace the user's choice.
void PopoverViewController::stampClockModeChange() { lastClockModeChangeTime_ = now(); }
// The same for the rate-fallback popup; updateUI checks this stamp with the clock-mode hold rule
// too.
void PopoverViewController::stampRateFallbackChange() { lastRateFallbackChangeTime_ = now(); }

void PopoverViewController::onResetAccessibility() { delegate_.onResetAccessibility(); }

// --- diagnostics buttons ---

void PopoverViewController::tintFor(QPushButton* button, const QColor& tint, double seconds) {
    // Lets callers pass the result of a button lookup straight in, even when it is null.
    if (!button) return;
    const QColor previous = style::tint(button);
    style::setTint(button, tint);
    // A rebuild may have replaced the button by then.
    QPointer<QPushButton> guard(button);
    // The guard reads null once the button is destroyed, and the delayed step then does nothing.
    after(seconds, [guard, previous] {
        if (guard) style::setTint(guard, previous);
    });
}

void PopoverViewController::onCopyRTStats() {
    if (rtDiagnosticsController_) rtDiagnosticsController_->copyStats();
}

void PopoverViewController::onResetRTStats() {
    if (rtDiagnosticsController_) rtDiagnosticsController_->resetStats();
}

void PopoverViewController::onClearRTCapStock() {
    // The flash is the user's only sign here that the engine took the call: when it returns false,
    // the tint is left alone.
    if (QuorraToneRTClearCapStock()) tintFor(diagnosticsButton("capClear"), style::toQColor(colors::systemOrange), 0.35);
}

void PopoverViewController::onResetRTLearning() {
    // Works like the cap stock button, with green in place of orange.
    if (QuorraToneRTResetLearningState())
        tintFor(diagnosticsButton("learningReset"), style::toQColor(colors::systemGreen), 0.35);
}

}  // namespace panel
