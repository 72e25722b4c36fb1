/*
 * Replaces the clipboard's contents with UTF-8 text converted to a QString, and does nothing when
 * there is no clipboard.
 */
#include "platform/app/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform::app {

void QtClipboard::setText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace platform::app
