/*
 * Records what the panel controller does to its sections, so that a test can check both the calls
 * and their order. The sections share one Trace by reference and append short strings to it, which
 * puts calls to different sections into a single sequence; calls whose order matters less to a
 * test are counted in public fields instead. FakeSections::factory() returns callbacks that create
 * a section, remember its raw pointer and hand over ownership. The Trace and the FakeSections
 * object must therefore outlive the callbacks and the sections they make.
 */
#pragma once
// Sections that note every call the panel controller makes into one trace, with the controls
// the controller reads back (refresh-rate, sample-rate, clock-mode popups ...). The factory
// keeps a pointer to the section it made last, since every build makes them anew.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/panel/controller/PanelSections.h"

namespace paneltest {

using Trace = std::vector<std::string>;

// Each item shows its number as text and carries the same number as data. The first tag is
// selected at once, because Qt selects the first item added to an empty box. The box has no parent
// until a layout takes it in.
inline QComboBox* tagged(std::initializer_list<int> tags) {
    auto* popup = new QComboBox;
    for (int tag : tags) popup->addItem(QString::number(tag), tag);
    return popup;
}

// With nothing selected the data is an invalid QVariant and this gives 0, which looks the same as
// a real tag 0. The popup must not be null.
inline int selectedTag(const QComboBox* popup) { return popup->currentData().toInt(); }

class FakeVisualizer final : public panel::VisualizerSection {
public:
    explicit FakeVisualizer(Trace& trace) : trace_(trace), card_(new QLabel(QStringLiteral("equalizer card"))) {
        card_->setFixedSize(288, 96);
    }
    QWidget* optimizerView() override { return card_; }
    // Counted and not traced, so that repeated updates do not fill the sequence of calls.
    void update() override { ++updates; }
    void setMuted(bool muted) override { trace_.push_back(std::string("visualizer.muted=") + (muted ? "1" : "0")); }
    void updateTimerForAnalyzer(bool) override {}
    int updates = 0;

private:
    Trace& trace_;
    QLabel* card_;
};

class FakeOutput final : public panel::OutputSection {
public:
    explicit FakeOutput(Trace& trace) : trace_(trace) {}
    // Adds a new label on each call, so attaching twice would show up both in the stack and in the
    // trace.
    void attachToStackView(QBoxLayout* stack) override {
        auto* rows = new QLabel(QStringLiteral("output rows"));
        rows->setFixedSize(288, 60);
        stack->addWidget(rows);
        trace_.push_back("output.attach");
    }
    void setMinMode(bool m) override { trace_.push_back(std::string("output.minMode=") + (m ? "1" : "0")); }
    // Notes only the preferred device and returns a fixed title. If the caller passes that title
    // on, it appears again in the "output.compact" entry.
    std::string reloadDeviceSections(bool, AudioObjectID preferredOutputID, const std::optional<std::string>&,
                                     std::uint32_t) override {
        trace_.push_back("output.reload " + std::to_string(preferredOutputID));
        return "Built-in Speakers";
    }
    // Runs the test's hook inside the call, after counting it, so a test can act or look at the
    // state at that very moment. The hook is empty by default, hence the check.
    void syncForwardSelectionIfNeeded(const std::optional<std::string>&, bool) override {
        ++syncs;
        if (onSync) onSync();
    }
    void updateCompactOutputPopup(QComboBox* popup, const std::string& title) override {
        // A null popup is accepted and marked in the entry, so a test can tell an update without a
        // popup from a normal one.
        trace_.push_back("output.compact " + title + (popup ? "" : " (no popup)"));
    }
    void onCompactOutputPopupChanged(QComboBox*) override { trace_.push_back("output.compactChanged"); }
    int syncs = 0;
    std::function<void()> onSync;

private:
    Trace& trace_;
};

class FakeGeneral final : public panel::GeneralSection {
public:
    explicit FakeGeneral(Trace& trace)
        : trace_(trace),
          toggle_(new QPushButton(QStringLiteral("General Settings"))),
          stack_(new QWidget),
          fps_(tagged({12, 24, 48, 60})),
          power_(tagged({0, 30, 60, 300})) {
        // Giving the stack a layout makes it the parent of both popups. The toggle button is left
        // without a parent for the caller to place.
        auto* layout = new QVBoxLayout(stack_);
        layout->addWidget(fps_);
        layout->addWidget(power_);
        stack_->setFixedWidth(288);
    }
    QWidget* toggleButton() override { return toggle_; }
    QWidget* stackView() override { return stack_; }
    QComboBox* uiFpsPopup() override { return fps_; }
    QComboBox* powerSavingPopup() override { return power_; }
    void updateUI() override { trace_.push_back("general.updateUI"); }
    void setSectionVisible(bool v) override { trace_.push_back(std::string("general.visible=") + (v ? "1" : "0")); }
    void setExpertModeEnabled(bool on) override { trace_.push_back(std::string("general.expert=") + (on ? "1" : "0")); }

private:
    Trace& trace_;
    QPushButton* toggle_;
    QWidget* stack_;
    QComboBox *fps_, *power_;
};

// Unlike the other fakes, this one puts its own widgets into the parent layout while it is being
// built, in the order toggle button, content, reset row. The layout passed in must therefore not
// be null.
class FakeAdvanced final : public panel::AdvancedSection {
public:
    FakeAdvanced(Trace& trace, QBoxLayout* parent)
        : trace_(trace),
          toggle_(new QPushButton(QStringLiteral("Advanced"))),
          content_(new QWidget),
          resetRow_(new QLabel(QStringLiteral("Reset Accessibility"))),
          sampleRate_(tagged({44100, 48000, 88200, 96000, 176400, 192000})),
          clockMode_(tagged({0, 1, 2})),
          rateFallback_(tagged({0, 1})),
          chunk_(tagged({1, 4, 16, 64})) {
        auto* layout = new QVBoxLayout(content_);
        // The casts give the list a single element type; without them it would hold QComboBox
        // pointers and w could not be deduced from mixed widgets.
        for (QWidget* w : {static_cast<QWidget*>(sampleRate_), static_cast<QWidget*>(clockMode_),
                           static_cast<QWidget*>(rateFallback_), static_cast<QWidget*>(chunk_)})
            layout->addWidget(w);
        // Hidden explicitly, so that showing the parent does not reveal it; it appears only when
        // something shows the row itself.
        resetRow_->hide();
        parent->addWidget(toggle_);
        parent->addWidget(content_);
        parent->addWidget(resetRow_);
    }
    QWidget* toggleButton() override { return toggle_; }
    QWidget* contentStack() override { return content_; }
    QWidget* resetAccessibilityRow() override { return resetRow_; }
    QComboBox* popup(panel::AdvancedPopup which) override {
        switch (which) {
        case panel::AdvancedPopup::SampleRate:
            return sampleRate_;
        case panel::AdvancedPopup::ClockMode:
            return clockMode_;
        case panel::AdvancedPopup::RateFallback:
            return rateFallback_;
        case panel::AdvancedPopup::PublishChunk:
            return chunk_;
        }
        // Reached only for a value that is none of the cases above. With no default label, a
        // compiler can warn when an enumerator is added but not handled.
        return nullptr;
    }
    void setExpanded(bool on) override { trace_.push_back(std::string("advanced.expanded=") + (on ? "1" : "0")); }
    void setDeveloperSettingsVisible(bool on) override {
        trace_.push_back(std::string("advanced.developer=") + (on ? "1" : "0"));
    }
    void syncDriverBackedControlsIfAvailable() override { ++syncs; }
    // Counts the attempt and returns the outcome the test has chosen, which is failure until
    // phaseTargetSucceeds is set.
    bool applyPlaybackStandbyPhaseTarget() override {
        ++phaseTargetApplies;
        return phaseTargetSucceeds;
    }
    void onPowerSavingTimeoutChanged(int seconds) override {
        trace_.push_back("advanced.powerSaving=" + std::to_string(seconds));
    }
    int syncs = 0;
    int phaseTargetApplies = 0;
    bool phaseTargetSucceeds = false;

private:
    Trace& trace_;
    QPushButton* toggle_;
    QWidget* content_;
    QLabel* resetRow_;
    QComboBox *sampleRate_, *clockMode_, *rateFallback_, *chunk_;
};

class FakeDiagnostics final : public panel::DiagnosticsSection {
public:
    explicit FakeDiagnostics(Trace& trace) : trace_(trace) {}
    // Keeps only the latest arguments. Updates with changed set are counted separately, so a test
    // can tell repeated readings from real changes.
    void updateWithCounter(std::int64_t counter, double interval, bool changed, bool expanded) override {
        ++updates;
        lastCounter = counter;
        lastInterval = interval;
        if (changed) ++changedUpdates;
        lastExpanded = expanded;
    }
    void copyStats() override { trace_.push_back("diagnostics.copy"); }
    void resetStats() override { trace_.push_back("diagnostics.reset"); }
    int updates = 0, changedUpdates = 0;
    // Starts at -1, so that a counter of 0 that was really delivered can be told from no update
    // yet.
    std::int64_t lastCounter = -1;
    double lastInterval = 0;
    bool lastExpanded = false;

private:
    Trace& trace_;
};

// Every section present, each noting into `trace`; the pointers follow the latest build.
struct FakeSections {
    explicit FakeSections(Trace& t) : trace(t) {}

    // The callbacks capture this, so the object must stay where it is for as long as they can be
    // called; moving or copying it would leave them writing to the old one.
    panel::PanelSectionFactory factory() {
        panel::PanelSectionFactory f;
        f.visualizer = [this](panel::SpectrumView*, panel::LevelMeterView*) {
            auto s = std::make_unique<FakeVisualizer>(trace);
            // The pointer is taken before ownership leaves with the return. It is valid only while
            // the panel keeps the section, and dangles from its destruction until the next build
            // replaces it.
            visualizer = s.get();
            return s;
        };
        f.output = [this](int, panel::OutputSectionTarget&, panel::Localize) {
            auto s = std::make_unique<FakeOutput>(trace);
            output = s.get();
            return s;
        };
        f.general = [this](int, panel::GeneralSectionTarget& target, std::function<void()>) {
            // Keeps the address of the controller's side, so a test can call back into it as the
            // real section would.
            generalTarget = &target;
            ++generalBuilds;
            auto s = std::make_unique<FakeGeneral>(trace);
            general = s.get();
            return s;
        };
        // Makes no section, only an entry in the trace, whose position can be compared with that
        // of "advanced.build".
        f.syncDriverBackedDefaultsForStartup = [this] { trace.push_back("advanced.seedDefaults"); };
        f.advanced = [this](QBoxLayout* parent, int, panel::AdvancedSectionHost& h, bool expanded, std::function<void()>) {
            host = &h;
            // Traced before the section is made, so this entry comes ahead of the ones the new
            // section adds.
            trace.push_back(std::string("advanced.build expanded=") + (expanded ? "1" : "0"));
            auto s = std::make_unique<FakeAdvanced>(trace, parent);
            advanced = s.get();
            return s;
        };
        f.diagnostics = [this](const std::map<std::string, QLabel*>& labels,
                               const std::map<std::string, QPushButton*>& buttons) {
            // Cleared first, so the keys describe the latest build only. They come out sorted,
            // since they are read from a std::map, and tests should list them in that order.
            labelKeys.clear();
            for (const auto& entry : labels) labelKeys.push_back(entry.first);
            buttonKeys.clear();
            for (const auto& entry : buttons) buttonKeys.push_back(entry.first);
            auto s = std::make_unique<FakeDiagnostics>(trace);
            diagnostics = s.get();
            return s;
        };
        return f;
    }

    Trace& trace;
    FakeVisualizer* visualizer = nullptr;
    FakeOutput* output = nullptr;
    FakeGeneral* general = nullptr;
    FakeAdvanced* advanced = nullptr;
    FakeDiagnostics* diagnostics = nullptr;
    panel::GeneralSectionTarget* generalTarget = nullptr;
    panel::AdvancedSectionHost* host = nullptr;
    int generalBuilds = 0;
    std::vector<std::string> labelKeys, buttonKeys;
};

}  // namespace paneltest
