#pragma once
// The "General Settings" accordion of the panel: the window and start-up switches, the panel's
// refresh rate, the plug-in's power-saving timeout, the background style and opacity, the update
// check, and the entries for the reset and the removals (whose actions go to the panel controller).
//
// Main thread only. The toggle button and the stack belong to whatever layout the panel adds them
// to; the controller may be destroyed before them (a rebuild started by one of its own buttons),
// after which their signals reach nothing. A network reply that arrives after that does nothing.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/panel/controller/PanelSections.h"
#include "app/panel/general/UpdateRules.h"
#include "platform/app/UrlLoading.h"

class QAbstractButton;
class QIcon;
class QPushButton;
class QSlider;

namespace shell {
class AppDelegate;
}

namespace panel {

// The network side of the update check.
struct UpdateCheckServices {
    platform::app::UrlLoader& loader;
    platform::app::UrlOpener& opener;
};

class GeneralSettingsController final : public GeneralSection {
public:
    // `target` may be null (no reset and removal actions reach anything).
    GeneralSettingsController(double width, GeneralSectionTarget* target, std::function<void()> refreshLayoutCallback,
                              shell::AppDelegate& delegate, UpdateCheckServices network);
    ~GeneralSettingsController() override;
    GeneralSettingsController(const GeneralSettingsController&) = delete;
    GeneralSettingsController& operator=(const GeneralSettingsController&) = delete;

    // GeneralSection
    QWidget* toggleButton() override { return generalToggle_; }
    QWidget* stackView() override { return generalStack_; }
    QComboBox* uiFpsPopup() override { return uiFpsPopup_; }
    QComboBox* powerSavingPopup() override { return powerSavingPopup_; }
    void updateUI() override;
    void setSectionVisible(bool visible) override;
    void setExpertModeEnabled(bool enabled) override;

    bool isExpanded() const { return isExpanded_; }
    bool expertModeUnlocked() const { return expertModeUnlocked_; }

    // Actions (the controls' user signals call these).
    void toggleGeneralSettings();
    void toggleAlwaysOnTop(std::optional<bool> switchState);  // nullopt: not sent by a switch
    void toggleLaunchAtLogin(bool switchState);
    void toggleShowVirtualDevices();
    void onBgStyleChanged(int index);
    void onBgOpacityChanged(double opacity);
    void onCheckForUpdates();

    // Update check steps.
    void setUpdateCheckBusy(bool busy);
    void handleUpdateCheckResponse(const nlohmann::json& document);
    void showUpdateCheckFailure(const std::string& message);
    void showNoUpdateAlertWithCurrentVersion(const std::string& currentVersion, const std::string& currentBuild);
    void showUpdateAvailableAlert(const std::string& latestVersion, const std::string& latestBuild,
                                  const std::string& currentVersion, const std::string& currentBuild,
                                  const std::string& releaseNotes, const std::optional<std::string>& downloadURL);

    // The controls, for the panel's tests and pictures.
    QAbstractButton* alwaysOnTopToggle() const { return alwaysOnTopToggle_; }
    QAbstractButton* loginToggle() const { return loginToggle_; }
    QAbstractButton* hideVirtualToggle() const { return hideVirtualToggle_; }
    QComboBox* bgStylePopup() const { return bgStylePopup_; }
    QSlider* bgOpacitySlider() const { return bgOpacitySlider_; }
    QPushButton* updateCheckButton() const { return updateCheckButton_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* uninstallDriverButton() const { return uninstallDriverButton_; }
    QPushButton* fullUninstallButton() const { return fullUninstallButton_; }

private:
    void buildUI();
    QWidget* addRow(const std::string& label, QWidget* control, int boxWidth);
    void addSeparator();
    QPushButton* executeButton(std::function<void(GeneralSectionTarget&)> action);
    std::string text(std::string_view key, std::string_view english) const;
    CurrentRelease currentRelease() const;
    void present(const UpdateCheckResult& result);
    std::string defaultsKey(std::string_view name) const;

    double width_;
    GeneralSectionTarget* target_;
    std::function<void()> refreshLayoutCallback_;
    shell::AppDelegate& delegate_;
    UpdateCheckServices network_;
    bool expertModeUnlocked_ = false;
    bool isExpanded_ = false;

    // The context of every connection: they end with the controller.
    QObject context_;
    // Whether the controller still lives, for replies and for code after an outside call.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QPointer<QPushButton> generalToggle_;
    QPointer<QWidget> generalStack_;
    // Children of the stack: valid while it is.
    QAbstractButton *loginToggle_ = nullptr, *alwaysOnTopToggle_ = nullptr, *hideVirtualToggle_ = nullptr;
    QComboBox *uiFpsPopup_ = nullptr, *powerSavingPopup_ = nullptr, *bgStylePopup_ = nullptr;
    QSlider* bgOpacitySlider_ = nullptr;
    QPushButton *updateCheckButton_ = nullptr, *resetButton_ = nullptr, *uninstallDriverButton_ = nullptr,
                *fullUninstallButton_ = nullptr;
};

// The delegate's text for `key`, or `english` when the lookup gives nothing or the key itself.
std::string LocalizedValue(const shell::AppDelegate& delegate, std::string_view key, std::string_view english);

// "chevron.down" (expanded) or "chevron.right" (collapsed), 11 × 11.

// The factory the panel controller builds the section with.
std::function<std::unique_ptr<GeneralSection>(int width, GeneralSectionTarget& target, std::function<void()> refreshLayout)>
makeGeneralSectionFactory(shell::AppDelegate& delegate, UpdateCheckServices network);

}  // namespace panel
