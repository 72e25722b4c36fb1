#pragma once
// What the equalizer's widget tests share: the application object with the fixed look, and a
// mouse gesture delivered as the window system would.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <vector>

#include "platform/app/qt/QtAlerts.h"
#include "tests/support/QtApplication.h"

namespace eqtest {

// The process's one application object.
inline QApplication& application() { return testsupport::qtApplication(); }

// A press, moves with the button held, and a release, at points in the widget's coordinates
// (y down; fractions allowed).

inline void drag(QWidget& w, const std::vector<QPointF>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF p = points[i];
        if (i == 0) {
            QMouseEvent press(QEvent::MouseButtonPress, p, w.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(&w, &press);
        } else {
            QMouseEvent move(QEvent::MouseMove, p, w.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &move);
        }
    }
    const QPointF last = points.back();
    QMouseEvent release(QEvent::MouseButtonRelease, last, w.mapToGlobal(last), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

}  // namespace eqtest
