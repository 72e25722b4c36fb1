#pragma once
// The one QApplication of a widget test program: offscreen, with the application's fixed look.

#include <QApplication>
#include <cstdlib>

#include "platform/app/qt/QtAlerts.h"

namespace testsupport {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "quorra_ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QApplication(argc, argv);
        platform::app::applyFixedLook();
        return a;
    }();
    return *app;
}

}  // namespace testsupport
