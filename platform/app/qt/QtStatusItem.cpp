/*
 * Wraps a tray icon and its context menu. The constructor wires both once; later calls only swap
 * the image, the click handler or the menu's entries. A plain click goes to the click handler,
 * while the menu's entries carry their own callbacks.
 */
#include "platform/app/qt/QtStatusItem.h"

#include <QIcon>

#include "platform/app/qt/QtScreens.h"

namespace platform::app {

QtStatusItem::QtStatusItem() : icon_(std::make_unique<QSystemTrayIcon>()), menu_(std::make_unique<QMenu>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Only a plain click counts, not a double or middle click or a request
                         // for the menu. onClick_ is looked up at the time of the click, so it may
                         // be set or replaced after construction.
                         if (reason == QSystemTrayIcon::Trigger && onClick_) onClick_();
                     });
    icon_->setContextMenu(menu_.get());
}

QtStatusItem::~QtStatusItem() { icon_->hide(); }

bool QtStatusItem::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtStatusItem::show(const std::string& iconPath) {
    QIcon image(QString::fromStdString(iconPath));
    image.setIsMask(true);  // a template image: the desktop picks its colour
    icon_->setIcon(image);
    icon_->setToolTip(QStringLiteral("QuorraTone"));
    icon_->show();
}

void QtStatusItem::hide() { icon_->hide(); }

void QtStatusItem::setClickHandler(std::function<void()> onClick) { onClick_ = std::move(onClick); }

void QtStatusItem::setMenu(std::string toggleTitle, std::function<void()> onToggle, std::string quitTitle,
                           std::function<void()> onQuit) {
    // Clearing deletes the old actions and with them their connections, so calling this again, say
    // with a new toggle title, leaves no stale callbacks.
    menu_->clear();
    QObject::connect(menu_->addAction(QString::fromStdString(toggleTitle)), &QAction::triggered, menu_.get(),
                     [f = std::move(onToggle)] { if (f) f(); });
    QObject::connect(menu_->addAction(QString::fromStdString(quitTitle)), &QAction::triggered, menu_.get(),
                     [f = std::move(onQuit)] { if (f) f(); });
}

std::optional<Rect> QtStatusItem::buttonFrame() const {
    const QRect g = icon_->geometry();
    // Some trays do not report where the icon is; the caller then gets no frame instead of an
    // empty one at a corner.
    if (g.isEmpty()) return std::nullopt;
    return QtScreens::toShell(g);
}

}  // namespace platform::app
