#pragma once
// The panel's output destinations: the system outputs (radio buttons that change the system
// default output), the devices the virtual device can forward to (radio buttons choosing the
// plug-in's output), and the stereo channel pair on that output; also the compact output popup
// of the panel's fixed area, which offers the same choices in one menu. Every choice goes to the
// panel controller as an `OutputSectionTarget` action. Main thread only.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/engine/DeviceQueries.h"
#include "app/panel/controller/PanelSections.h"

namespace shell {
class AppDelegate;
}

namespace panel::output {

// The item data of the section's popups.
inline constexpr int kTagRole = Qt::UserRole;
inline constexpr int kModeRole = Qt::UserRole + 1;  // the compact items' mode string

class OutputDestinationSectionController final : public OutputSection {
public:
    // `app` answers the compact popup's questions (showOtherVirtual, selectedID, selectedName).
    OutputDestinationSectionController(const shell::AppDelegate& app, double width, OutputSectionTarget& target,
                                       Localize localize);
    ~OutputDestinationSectionController() override;
    OutputDestinationSectionController(const OutputDestinationSectionController&) = delete;
    OutputDestinationSectionController& operator=(const OutputDestinationSectionController&) = delete;

    // --- OutputSection ---
    void attachToStackView(QBoxLayout* stack) override;
    void setMinMode(bool minMode) override;
    std::string reloadDeviceSections(bool showOtherVirtual, AudioObjectID preferredOutputID,
                                     const std::optional<std::string>& preferredOutputName,
                                     std::uint32_t outputChannelBase) override;
    void syncForwardSelectionIfNeeded(const std::optional<std::string>& preferredOutputName,
                                      bool isQuorraToneDefault) override;
    void updateCompactOutputPopup(QComboBox* popup, const std::string& displayTitle) override;
    void onCompactOutputPopupChanged(QComboBox* popup) override;

    void applyVisibility();
    void clearDeviceButtons();
    AudioObjectID currentDefaultOutputDeviceID() const;

    bool isMinMode() const { return minMode_; }
    double width() const { return width_; }
    QLabel* systemOutputHeader() const { return systemOutputHeader_; }
    QWidget* systemOutputStack() const { return systemOutputStack_; }
    QFrame* forwardSeparator() const { return forwardSeparator_; }
    QLabel* forwardHeader() const { return forwardHeader_; }
    QWidget* forwardStack() const { return forwardStack_; }
    QWidget* channelPairStack() const { return channelPairStack_; }
    QLabel* channelPairLabel() const { return channelPairLabel_; }
    QComboBox* channelPairPopup() const { return channelPairPopup_; }
    // The buttons of the last rebuild, in their stacks' order.
    const std::vector<QRadioButton*>& systemOutputButtons() const { return systemButtons_; }
    const std::vector<QRadioButton*>& forwardButtons() const { return forwardButtons_; }

private:
    std::string text(std::string_view key, std::string_view english = {}) const;
    QRadioButton* addDeviceButton(QWidget* stack, const OutputDeviceInfo& device, bool on, bool system);
    // Empties `popup`; inside that popup's own action its items are deleted later, not at once.
    void emptyPopup(QComboBox* popup);

    const shell::AppDelegate& app_;
    double width_;
    OutputSectionTarget& target_;
    Localize localize_;
    bool minMode_ = false;
    QComboBox* popupInAction_ = nullptr;  // the popup whose action is running

    // Until attached the section owns its views; afterwards the parent stack's widget does.
    std::vector<QPointer<QWidget>> ownViews_;
    QLabel* systemOutputHeader_;
    QWidget* systemOutputStack_;
    QFrame* forwardSeparator_;
    QLabel* forwardHeader_;
    QWidget* forwardStack_;
    QWidget* channelPairStack_;
    QLabel* channelPairLabel_;
    QComboBox* channelPairPopup_;
    std::vector<QRadioButton*> systemButtons_, forwardButtons_;
    QObject connections_;  // context of every connection, so none outlives the section
};

std::unique_ptr<OutputSection> makeOutputDestinationSection(const shell::AppDelegate& app, int width,
                                                            OutputSectionTarget& target, Localize localize);

}  // namespace panel::output
