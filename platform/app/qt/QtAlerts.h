#pragma once
// Modal alerts as message boxes.

#include <functional>
#include <memory>

#include "platform/app/Services.h"

class QColor;
class QDialog;
class QPainter;
class QRectF;

namespace platform::app {

// Draws the symbol `name` in `box`; false when it knows no such symbol.
using SymbolPainter = std::function<bool(QPainter&, const std::string& name, const QRectF& box, const QColor& color)>;

// Closing an alert without a button (Escape, or the application quitting) chooses its last
// button, the one that cancels.
class QtAlerts final : public Alerts {
public:
    int runModal(Style style, const std::string& title, const std::string& message,
                 const std::vector<std::string>& buttons) override;
    int runCentered(const CenteredAlert& alert) override;
    void setSymbolPainter(SymbolPainter painter) { painter_ = std::move(painter); }

private:
    SymbolPainter painter_;
};

// The dialog of a centred alert, not shown; a click stores the button's index in `*chosen` and
// closes it. Without an icon symbol it shows the application's icon, else "bolt.fill".
std::unique_ptr<QDialog> makeCenteredAlertDialog(const CenteredAlert& alert, const SymbolPainter& painter, int* chosen);

// The fixed look of every window: the Fusion style with one dark palette, DejaVu Sans for Latin
// text and a Japanese font for Japanese, so a screenshot looks the same on every machine.
void applyFixedLook();

}  // namespace platform::app
