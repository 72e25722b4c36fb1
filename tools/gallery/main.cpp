// quorra-gallery [FOLDER]: writes a picture of every panel view in its states, and one sheet of
// them all, into FOLDER (default "gallery"). Runs offscreen unless a platform is given.

#include <QApplication>
#include <clocale>
#include <cstdio>

#include "platform/app/qt/QtAlerts.h"
#include "tools/gallery/Gallery.h"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: quorra-gallery [FOLDER]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Twice the point size, so the small views can be looked at closely.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    platform::app::applyFixedLook();
    const std::string folder = argc == 2 ? argv[1] : "gallery";
    const int failures = gallery::writeGallery(gallery::viewEntries(), folder);
    if (failures == 0) std::printf("quorra-gallery: wrote %s\n", folder.c_str());
    return failures == 0 ? 0 : 1;
}
