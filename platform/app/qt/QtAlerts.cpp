/*
 * Builds and runs modal alerts in two forms, and sets the palette and font that widgets use. Both
 * forms block in a nested event loop and return the index of the chosen button in the caller's
 * list. The plain form reads the answer from the message box afterwards; the centred form lets the
 * dialog's click handlers write it through a pointer. The centred dialog is built apart from being
 * run, so it can be made without being shown.
 */
#include "platform/app/qt/QtAlerts.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace platform::app {

int QtAlerts::runModal(Style style, const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setIcon(style == Style::Critical  ? QMessageBox::Critical
                : style == Style::Warning ? QMessageBox::Warning
                                          : QMessageBox::Information);
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    // Texts may hold names and notes from outside: never markup. The format of the message box
    // reaches only its title label, so every label is set.
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // Keeps the caller's order, because the box may arrange its buttons differently on screen; the
    // position in this list is the result.
    std::vector<QPushButton*> added;
    for (const auto& b : buttons) added.push_back(box.addButton(QString::fromStdString(b), QMessageBox::AcceptRole));
    // With no buttons given, a single OK is added and the result is 0.
    if (added.empty()) added.push_back(box.addButton(QMessageBox::Ok));
    // Escape then counts as a click on the last button: with "Delete" and "Cancel" it returns 1.
    box.setEscapeButton(added.back());
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    // Reached when the clicked button is none of those added here.
    return 0;
}

namespace {

// The alert's icon, 80 x 80 at the screen's pixel ratio.
QPixmap alertIcon(const AlertIcon& icon, const SymbolPainter& painter, qreal ratio) {
    const int side = 80;
    // An empty symbol means the application's own icon; if none is set, control falls through to
    // painting "bolt.fill".
    if (icon.symbol.empty()) {
        const QIcon own = QApplication::windowIcon();
        if (!own.isNull()) return own.pixmap(QSize(side, side), ratio);
    }
    // The pixmap is sized in device pixels but painted in logical ones: at ratio 2 it holds 160 x
    // 160 pixels, while the painter still draws in 0 to 80.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared first; without a painter the icon
    // stays fully transparent.
    pixmap.fill(Qt::transparent);
    if (painter) {
        QPainter p(&pixmap);
        const QColor color = icon.tintRed ? QColor(255, 69, 58) : QColor(230, 230, 235);
        painter(p, icon.symbol.empty() ? std::string("bolt.fill") : icon.symbol, QRectF(0, 0, side, side), color);
    }
    return pixmap;
}

QLabel* textLabel(const std::string& text, int pixelSize, bool bold, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);  // texts may hold names from outside; never markup
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment);
    // Wrapping and the fixed width must be set before the height is asked for below, as must the
    // font, since all of them decide how many lines the text takes.
    label->setWordWrap(true);
    label->setFixedWidth(260);
    // A layout that centres an item does not ask it for its height at a width: give it the
    // height the wrapped text needs.
    label->setMinimumHeight(label->heightForWidth(260));
    return label;
}

}  // namespace

std::unique_ptr<QDialog> makeCenteredAlertDialog(const CenteredAlert& alert, const SymbolPainter& painter, int* chosen) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QString::fromStdString(alert.title));
    auto* outer = new QVBoxLayout(dialog.get());
    auto* content = new QWidget(dialog.get());
    // Leaves 10 pixels on either side of the 260 pixel labels.
    content->setFixedWidth(280);
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(14);
    stack->setContentsMargins(0, 0, 0, 10);
    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("alertIcon"));
    icon->setFixedSize(80, 80);
    icon->setPixmap(alertIcon(alert.icon, painter, dialog->devicePixelRatioF()));
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    stack->addWidget(textLabel(alert.title, 17, true, Qt::AlignHCenter, content), 0, Qt::AlignHCenter);
    QLabel* message = textLabel(alert.message, 13, false, Qt::AlignLeft | Qt::AlignTop, content);
    QPalette secondary = message->palette();
    // Alpha 153 of 255 draws the message at 60 percent, so it stands back from the title.
    secondary.setColor(QPalette::WindowText, QColor(235, 235, 245, 153));
    message->setPalette(secondary);
    stack->addWidget(message, 0, Qt::AlignHCenter);
    outer->addWidget(content, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout();
    // The stretch takes the spare width and pushes the buttons to the right edge.
    row->addStretch(1);
    std::vector<std::string> buttons = alert.buttons;
    // Filled in before the default choice is computed, which would otherwise be -1 for an empty
    // list. With three buttons the choice starts at 2, and the loop adds 2, 1, 0 from left to
    // right.
    if (buttons.empty()) buttons.push_back("OK");
    *chosen = static_cast<int>(buttons.size()) - 1;  // closing cancels
    // The first button is the default and stands rightmost, as alerts order them.
    for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
        auto* button = new QPushButton(QString::fromStdString(buttons[static_cast<std::size_t>(i)]), dialog.get());
        if (i == 0) button->setDefault(true);
        // The lambda needs the plain pointer, as the unique_ptr is handed to the caller. It also
        // keeps `chosen`, which must therefore outlive the dialog.
        QDialog* d = dialog.get();
        QObject::connect(button, &QPushButton::clicked, d, [d, chosen, i] {
            *chosen = i;
            d->accept();
        });
        row->addWidget(button);
    }
    outer->addLayout(row);
    return dialog;
}

// `chosen` is declared before the dialog and so is destroyed after it. The builder has already set
// it to the last index, which is what a close without a click returns.
int QtAlerts::runCentered(const CenteredAlert& alert) {
    int chosen = 0;
    const auto dialog = makeCenteredAlertDialog(alert, painter_, &chosen);
    dialog->exec();
    return chosen;
}

// Needs an existing QApplication, since the style's own font and palette handling works through
// it. Widgets that set their own palette or font, as the alert labels do, keep those parts.
void applyFixedLook() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(38, 38, 42), base(28, 28, 31), text(230, 230, 235), accent(64, 156, 255);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(52, 52, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    // setColor without a group writes all groups, so the disabled colours must come after the
    // general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 128));
    QApplication::setPalette(p);
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    // Japanese glyphs come from the IPA Gothic font when DejaVu has none.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")});
    QApplication::setFont(font);
}

}  // namespace platform::app
