// Sizing, the background style and the minimum-mode layout.

#include <QLayout>
#include <QScrollArea>
#include <QToolButton>
#include <cmath>

#include "app/panel/controller/PanelBackgroundView.h"
#include "app/panel/controller/PopoverStyle.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"
#include "platform/app/qt/QtScreens.h"

namespace panel {
namespace {

// The height the stack's layout asks for at its fixed width; hidden views take none.
double fittingHeight(QWidget* stack) {
    // A stack without a layout can only offer its size hint.
    QLayout* layout = stack->layout();
    if (!layout) return stack->sizeHint().height();
    // Applies pending changes, such as a section just hidden or a label just filled, so that the
    // height is not that of the previous state.
    layout->activate();
    // A stack that has no width yet is measured at its minimum width.
    const int width = stack->width() > 0 ? stack->width() : stack->minimumWidth();
    // Wrapped text makes the height depend on the width, so a layout that supports this is asked
    // for the height at the real width.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

}  // namespace

// Measures both stacks, lets the policy split the height between the fixed and the scrolling part,
// and then resizes. Call it after any change of text or visibility; before the panel is loaded it
// does nothing.
void PopoverViewController::updateSize() {
    if (!loaded_) return;
    const double f = fittingHeight(fixedStack_);
    const double s = isMinMode_ ? 0.0 : fittingHeight(scrollableStack_);

    // The window's screen, else the main one (listed first).
    const auto screens = delegate_.services().screens.screens();
    double visibleHeight = 0;
    if (!screens.empty()) {
        // The main screen's height is the starting value. It stays in use while the window is
        // hidden or when its centre lies on none of the screens.
        visibleHeight = screens.front().visibleFrame.size.height;
        if (window()->isVisible()) {
            const auto frame = platform::app::QtScreens::toShell(window()->geometry());
            // The centre decides for a window that spans two screens: with its left edge at 1900
            // and a width of 300, the centre is at 2050, on a screen that begins at 1920.
            const platform::app::Point centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
            for (const auto& screen : screens)
                if (screen.frame.contains(centre)) {
                    visibleHeight = screen.visibleFrame.size.height;
                    break;
                }
        }
    } else {
        visibleHeight = 1e6;  // no screen known: the content decides
    }

    const policy::PanelHeights h = policy::panelHeights(isMinMode_, f, s, visibleHeight);
    preferredContentSize_ = {double(policy::kPanelWidth), h.total};
    scrollHeight_ = h.scroll;

    // setFixedHeight sets both limits, so the ones from the previous call are lifted first.
    // Otherwise the old height would remain when the branch below is skipped.
    scrollView_->setMinimumHeight(0);
    scrollView_->setMaximumHeight(QWIDGETSIZE_MAX);
    if (!isMinMode_ && h.scroll > 0) {
        scrollView_->setFixedHeight(int(h.scroll));
        scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    resize(policy::kPanelWidth, int(h.total));

    updateBackgroundStyle();
    // The window is told last, when the preferred size and the widget's own size are both set.
    if (window_.refreshPopoverLayout) window_.refreshPopoverLayout();
}

void PopoverViewController::updateBackgroundStyle() {
    if (!backgroundView_) return;
    auto& defaults = delegate_.services().defaults;
    const int style = policy::clampedBackgroundStyle(defaults.integer(shell::defaultsKey("UIBackgroundStyle")));
    const std::string opacityKey = shell::defaultsKey("UIBackgroundOpacity");
    // A missing key is passed on as no value, which keeps "never set" apart from a stored opacity
    // of 0.
    const std::optional<double> stored =
        defaults.exists(opacityKey) ? std::optional<double>(defaults.real(opacityKey)) : std::nullopt;
    backgroundView_->apply(policy::backgroundLook(style), policy::clampedBackgroundOpacity(stored));
}

// Changes visibility only; the caller has to see that updateSize follows, as toggleMinMode does
// through updateUI.
void PopoverViewController::applyMinModeLayout() {
    const bool m = isMinMode_;
    if (outputPopup_) outputPopup_->show();
    if (levelMeterView_) levelMeterView_->show();
    for (QWidget* w : separators())
        if (w) w->setVisible(!m);
    scrollView_->setVisible(!m);
    if (outputSectionController_) outputSectionController_->setMinMode(m);

    style::setSymbol(minModeButton_, m ? Symbol::RectangleExpandVertical : Symbol::RectangleCompressVertical,
                     style::toQColor(colors::systemBlue), 1.0);

    // The casts give the list one element type, which the loop needs. Entries may be null.
    for (QWidget* w : {rtStack_, advancedToggle_, footerRow_, static_cast<QWidget*>(driverBtn_),
                       static_cast<QWidget*>(appInfoLabel_), langRow_})
        if (w) w->setVisible(!m);
    // Leaving the minimum mode must not open a collapsed accordion, so its own expansion flag
    // counts as well.
    if (advancedStack_) advancedStack_->setVisible(!m && isAdvancedExpanded_);
    if (generalSettingsController_) generalSettingsController_->setSectionVisible(!m);
}

}  // namespace panel
