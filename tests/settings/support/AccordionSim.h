#pragma once
// The accordion on a real application delegate against the in-process plug-in on the simulated
// machine: built into an offscreen window, driven the way a person drives it (a popup's
// `activated`, a field's end of editing), with a host that records what reached the panel and a
// primer that records what it was asked.

#include <QApplication>
#include <QComboBox>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/AdvancedSettingsAccordionController.h"
#include "platform/app/qt/QtAlerts.h"
#include "tests/support/QtApplication.h"
#include "tests/shell/support/ShellSim.h"

namespace settingstest {

// The process's one application object.
inline QApplication& application() { return testsupport::qtApplication(); }

inline std::vector<std::string>& primerCalls() {
    static std::vector<std::string> calls;
    return calls;
}
inline settings::PrimerControl recordingPrimer() {
    return {[](std::uint32_t frames) {
                primerCalls().push_back("start " + std::to_string(frames));
                return true;
            },
            [] { primerCalls().push_back("stop"); }};
}

class RecordingHost final : public panel::AdvancedSectionHost {
public:
    std::string localized(std::string_view key) override { return app ? app->localized(key) : std::string(key); }
    void stampSampleRateChange() override { calls.push_back("stamp.sampleRate"); }
    void stampClockModeChange() override { calls.push_back("stamp.clockMode"); }
    void stampRateFallbackChange() override { calls.push_back("stamp.rateFallback"); }
    void setPendingPlaybackStandbyPhaseTargetApply(bool on) override {
        pending = on;
        calls.push_back(on ? "pending=1" : "pending=0");
    }
    void updateUI() override { calls.push_back("updateUI"); }
    void onResetAccessibility() override { calls.push_back("resetAccessibility"); }

    shell::AppDelegate* app = nullptr;
    bool pending = false;
    std::vector<std::string> calls;
};

class AccordionSimTest : public shelltest::ShellSimTest {
protected:
    void SetUp() override {
        ShellSimTest::SetUp();
        application();
        primerCalls().clear();
    }
    void TearDown() override {
        accordion_.reset();
        window_.reset();
        ShellSimTest::TearDown();
    }

    // The panel's order: the start-up seeding, then the accordion, then one read-back.
    settings::AdvancedSettingsAccordionController& build(bool expanded = true) {
        if (!delegate_) makeDelegate();
        host_.app = delegate_.get();
        settings::syncDriverBackedDefaultsForStartup(defaults_);
        window_ = std::make_unique<QWidget>();
        window_->setFixedWidth(288);
        auto* stack = new QVBoxLayout(window_.get());
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->setAlignment(Qt::AlignTop);
        accordion_ = std::make_unique<settings::AdvancedSettingsAccordionController>(
            stack, 288, host_, *delegate_, expanded, [this] { ++layoutCallbacks_; }, recordingPrimer());
        accordion_->syncDriverBackedControlsIfAvailable();
        return *accordion_;
    }

    QComboBox* popup(settings::RowId row) const { return accordion_->popup(row); }
    qlonglong tag(settings::RowId row) const { return popup(row)->currentData().toLongLong(); }
    // A person's choice: the menu item picked, which Qt reports as `activated`.
    void choose(settings::RowId row, qlonglong t) {
        QComboBox* p = popup(row);
        const int i = p->findData(t);
        ASSERT_GE(i, 0) << "no item " << t;
        p->setCurrentIndex(i);
        emit p->activated(i);
    }
    // A person's entry: typed text, then Return.
    void type(settings::FieldId f, const char* text) {
        QLineEdit* e = accordion_->field(f);
        e->setText(text);
        emit e->textEdited(text);
        emit e->editingFinished();
    }
    std::string text(settings::FieldId f) const { return accordion_->field(f)->text().toStdString(); }
    std::int64_t storedInt(const char* name) const { return defaults_.integer(shell::defaultsKey(name)); }
    double storedReal(const char* name) const { return defaults_.real(shell::defaultsKey(name)); }
    bool stored(const char* name) const { return defaults_.exists(shell::defaultsKey(name)); }

    RecordingHost host_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<settings::AdvancedSettingsAccordionController> accordion_;
    int layoutCallbacks_ = 0;
};

}  // namespace settingstest
