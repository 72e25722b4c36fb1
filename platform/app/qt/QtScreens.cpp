/*
 * Converts between the toolkit's coordinates, where y grows downwards, and the shell's, where it
 * grows upwards. Each conversion uses the main screen's current height, even for rectangles on
 * other screens, so results should not be kept across a screen change.
 */
#include "platform/app/qt/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform::app {
namespace {

double mainHeight() {
    const QScreen* main = QGuiApplication::primaryScreen();
    // Without any screen the height is 0.
    return main ? main->geometry().height() : 0.0;
}

}  // namespace

Rect QtScreens::toShell(const QRect& r) {
    return flipVertically(Rect{{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}}, mainHeight());
}

QRect QtScreens::toToolkit(const Rect& r) {
    const Rect flipped = flipVertically(r, mainHeight());
    return QRect(int(std::lround(flipped.origin.x)), int(std::lround(flipped.origin.y)),
                 int(std::lround(flipped.size.width)), int(std::lround(flipped.size.height)));
}

std::vector<ScreenInfo> QtScreens::screens() const {
    std::vector<ScreenInfo> list;
    const QScreen* main = QGuiApplication::primaryScreen();
    // The main screen comes first, whatever order the toolkit lists them in; the loop then skips
    // it.
    if (main) list.push_back({toShell(main->geometry()), toShell(main->availableGeometry())});
    for (const QScreen* s : QGuiApplication::screens())
        if (s != main) list.push_back({toShell(s->geometry()), toShell(s->availableGeometry())});
    return list;
}

Point QtScreens::pointerLocation() const {
    const QPoint p = QCursor::pos();
    // On a main screen 1080 high, a pointer at y 100 from the top is at 980.
    return Point{double(p.x()), mainHeight() - double(p.y())};
}

}  // namespace platform::app
