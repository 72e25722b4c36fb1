#pragma once
// The Advanced Settings accordion and the hidden Developer Settings accordion below it: every
// engine setting of the plug-in as a row, built from the row tables of RowTables.h. A user's
// choice is stored and sent to the plug-in; the plug-in's live values are read back into the rows
// and the keys, except for a control that is open, being edited or changed in the last 4 s.
//
// Main thread only. Made anew by every build of the panel; its widgets belong to the parent
// stack's widget.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/panel/controller/PanelSections.h"
#include "app/settings/RowTables.h"
#include "app/settings/SettingsRules.h"
#include <QObject>
#include <QPointer>

namespace shell {
class AppDelegate;
}

namespace settings {

// The virtual buffer primer as the rows drive it (the engine's by default; a test records it).
struct PrimerControl {
    bool (*start)(std::uint32_t frames);
    void (*stop)();
};
PrimerControl enginePrimer();

class AdvancedSettingsAccordionController final : public panel::AdvancedSection {
public:
    AdvancedSettingsAccordionController(QBoxLayout* parent, int width, panel::AdvancedSectionHost& host,
                                        shell::AppDelegate& app, bool expanded, std::function<void()> refreshLayout,
                                        PrimerControl primer = enginePrimer());
    ~AdvancedSettingsAccordionController() override;

    // --- panel::AdvancedSection ---
    QWidget* toggleButton() override { return toggleButton_; }
    QWidget* contentStack() override { return contentStack_; }
    QWidget* resetAccessibilityRow() override { return resetAccessibilityRow_; }
    QComboBox* popup(panel::AdvancedPopup which) override;
    void setExpanded(bool expanded) override;
    void setDeveloperSettingsVisible(bool visible) override;
    void syncDriverBackedControlsIfAvailable() override;
    bool applyPlaybackStandbyPhaseTarget() override;
    void onPowerSavingTimeoutChanged(int seconds) override;

    // --- the rows, for the panel and the tests ---
    QComboBox* popup(RowId row) const;
    QLineEdit* field(FieldId f) const;
    QCheckBox* pllTuningEnableCheckbox() const { return pllTuningEnableCheckbox_; }
    QCheckBox* virtualLatencyOverrideCheckbox() const { return virtualLatencyOverrideCheckbox_; }
    const std::array<QLineEdit*, 16>& pllTuningFields() const { return pllTuningFields_; }
    QWidget* developerToggle() const { return developerToggle_; }
    QWidget* developerStack() const { return developerStack_; }
    QWidget* pllTuningToggle() const { return pllTuningToggle_; }
    QWidget* pllTuningStack() const { return pllTuningStack_; }
    QWidget* experimentalToggle() const { return experimentalToggle_; }
    QWidget* experimentalStack() const { return experimentalStack_; }
    QPushButton* pllTuningApplyButton() const { return pllApplyButton_; }
    QPushButton* pllTuningResetButton() const { return pllResetButton_; }

    // --- actions (user gestures reach them through the controls' user signals) ---
    void onRowActivated(RowId row);
    void controlTextDidEndEditing(FieldId f);
    void applyPllStrengthControls();
    void applyVirtualLatencyOverrideControls();
    void applyFixedCursorTargetControls();
    void rtLowLatencyModeChanged(int mode);
    void toggleDeveloperSettings();
    void toggleExperimental();
    void togglePllTuning();
    void pllTuningEnableChanged();
    void pllTuningFieldChanged(int index);
    void applyPllTuningFields();
    void resetPllTuningDefaults();

    // The change stamps (monotonic nanoseconds; empty until first changed).
    Stamp lastMirrorLatencyChangeTime, lastVirtualLatencyOverrideChangeTime, lastLatencyStrategyChangeTime,
        lastPllModeChangeTime;

private:
    void build(QBoxLayout* parent, bool expanded);
    void buildDeveloperSettings(QBoxLayout* parent);
    void subAccordion(const std::string& title, const char* flag, int spacing, double alpha, QPushButton*& toggle,
                      QWidget*& stack, std::function<void()> onToggle);
    QWidget* addRow(const std::string& title, QWidget* control, const std::string& tooltip, bool tooltipOnControl = false);
    QComboBox* addPopupRow(const PopupRow& row);
    QLineEdit* makeField(FieldId f, int width, int height, bool mono);
    QWidget* fieldWithUnit(QLineEdit* f, const std::string& unit);
    void addSeparator();
    void addGroup(Group g);
    QLayout* currentRowStack() const;
    QPushButton* makeToggle(const std::string& title, int width);
    void setChevron(QPushButton* toggle, bool expanded);
    void flipSubAccordion(QWidget* stack, QPushButton* toggle, const char* name);

    std::string text(const char* key, const char* english) const;
    std::string itemTitle(const Item& item) const;
    std::int64_t shownAtBuild(const PopupRow& row);
    void selectTag(QComboBox* p, std::int64_t tag) const;
    static bool hasTag(const QComboBox* p, std::int64_t tag);
    static int tagOf(const QComboBox* p, int fallback = 0);
    static bool isOpen(const QComboBox* p);
    static bool isEditing(const QLineEdit* f);
    static std::int64_t integerOf(const QLineEdit* f);
    std::int64_t clampedField(QLineEdit* f, std::int64_t lo, std::int64_t hi);
    double clampedPllStrengthFieldValue();
    void buildLatencyBlockValues();
    void readBackPopup(const PopupRow& row, std::int64_t now);
    void readBackLatencyBlock(std::int64_t now);
    void readBackFixedTarget();
    void readBackStrength(std::int64_t now);
    void readBackHoldField(FieldId f, std::int64_t value, const char* name, std::int64_t now);
    void onHoldFieldChanged(FieldId f);
    void storeInt(const char* name, std::int64_t v);
    void storeBool(const char* name, bool v);
    void synchronize();
    std::int64_t now() const;
    Stamp* stampOf(Hold hold);

    panel::AdvancedSectionHost& host_;
    shell::AppDelegate& app_;
    double contentWidth_;
    std::function<void()> refreshLayout_;
    PrimerControl primer_;
    double rowWidth_;

    QPushButton* toggleButton_ = nullptr;
    QWidget* contentStack_ = nullptr;
    QWidget* resetAccessibilityRow_ = nullptr;
    QPushButton* developerToggle_ = nullptr;
    QWidget* developerStack_ = nullptr;
    QPushButton* pllTuningToggle_ = nullptr;
    QWidget* pllTuningStack_ = nullptr;
    QPushButton* experimentalToggle_ = nullptr;
    QWidget* experimentalStack_ = nullptr;
    QWidget* rowTargetStack_ = nullptr;
    QCheckBox* pllTuningEnableCheckbox_ = nullptr;
    QCheckBox* virtualLatencyOverrideCheckbox_ = nullptr;
    QPushButton* pllApplyButton_ = nullptr;
    QPushButton* pllResetButton_ = nullptr;
    std::array<QLineEdit*, 16> pllTuningFields_{};
    std::map<RowId, QComboBox*> popups_;
    std::map<FieldId, QLineEdit*> fields_;
    // The views added to the parent stack, removed with us; the panel may have deleted them first.
    std::vector<QPointer<QWidget>> owned_;
    // The context of every connection: destroyed first, so no signal reaches a dead controller.
    std::unique_ptr<QObject> guard_ = std::make_unique<QObject>();
};

// The factory the panel's `PanelSectionFactory::advanced` takes.
std::function<std::unique_ptr<panel::AdvancedSection>(QBoxLayout*, int, panel::AdvancedSectionHost&, bool,
                                                      std::function<void()>)>
makeAdvancedSectionFactory(shell::AppDelegate& app);
// The factory the panel's `PanelSectionFactory::syncDriverBackedDefaultsForStartup` takes.
std::function<void()> makeStartupSeeding(shell::AppDelegate& app);

}  // namespace settings
