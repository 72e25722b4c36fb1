#pragma once
// The one application object of a widget test process: offscreen unless the environment says
// otherwise, with the fixed look, made on first use and kept until the process ends.

#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "platform/app/qt/QtAlerts.h"

namespace testsupport {

inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "quorra_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QApplication(argc, argv);
        std::setlocale(LC_NUMERIC, "C");  // the toolkit took the number format from the environment
        platform::app::applyFixedLook();
        return a;
    }();
    return *app;
}

}  // namespace testsupport
