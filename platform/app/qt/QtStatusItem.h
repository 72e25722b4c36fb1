#pragma once
// The status item as a tray icon. Trays that deliver no click still show its context menu.

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "platform/app/Services.h"

namespace platform::app {

class QtStatusItem final : public StatusItem {
public:
    QtStatusItem();
    ~QtStatusItem() override;

    bool isAvailable() const override;
    void show(const std::string& iconPath) override;
    void hide() override;
    void setClickHandler(std::function<void()> onClick) override;
    void setMenu(std::string toggleTitle, std::function<void()> onToggle, std::string quitTitle,
                 std::function<void()> onQuit) override;
    std::optional<Rect> buttonFrame() const override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    std::function<void()> onClick_;
};

}  // namespace platform::app
