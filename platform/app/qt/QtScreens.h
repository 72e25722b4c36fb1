#pragma once
// Screens from QScreen, in the shell's coordinates (origin bottom left of the main screen).

#include <QRect>

#include "platform/app/Services.h"

namespace platform::app {

class QtScreens final : public Screens {
public:
    std::vector<ScreenInfo> screens() const override;
    Point pointerLocation() const override;

    // The one conversion between the toolkit's rectangles and the shell's.
    static Rect toShell(const QRect& r);
    static QRect toToolkit(const Rect& r);
};

}  // namespace platform::app
