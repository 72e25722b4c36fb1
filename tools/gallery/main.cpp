// quorra-gallery [FOLDER]: writes a picture of every panel view in its states and of the empty
// panel window, and one sheet of them all, into FOLDER (default "gallery"). Runs offscreen unless a platform is given.

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>
#include <clocale>
#include <cstdio>

#include "app/panel/window/qt/StatusPanel.h"
#include "platform/app/qt/QtAlerts.h"
#include "tools/gallery/Gallery.h"
#include "tools/gallery/PanelEntries.h"

#include <filesystem>
#include <unistd.h>

namespace {

// The panel window before its controller fills it: a window nobody moves, resizes or closes here.
class StillWindow final : public panel::PanelWindowEvents {
public:
    bool windowShouldClose() override { return false; }
    void windowDidResignKey() override {}
    void windowDidMove() override {}
    void windowDidResize() override {}
};

// The window's own colour is the sheet's: a one-point edge shows where it ends.
gallery::Entry emptyPanelEntry() {
    static StillWindow events;
    return {"Panel window", "panel-window-empty", "The panel before its content: frameless, dark", [] {
                auto frame = std::make_unique<QWidget>();
                frame->setAutoFillBackground(true);
                QPalette edge = frame->palette();
                edge.setColor(QPalette::Window, QColor(88, 88, 96));
                frame->setPalette(edge);
                auto* layout = new QVBoxLayout(frame.get());
                layout->setContentsMargins(1, 1, 1, 1);
                auto* window = new panel::StatusPanel(std::make_unique<panel::EmptyPanelContent>(), events);
                window->setParent(frame.get(), Qt::Widget);  // drawn inside the sheet, not as a window
                const auto size = panel::EmptyPanelContent::kDefaultSize;
                window->setFixedSize(int(size.width), int(size.height));
                window->setAutoFillBackground(true);  // as a child it no longer paints as a window
                window->setPalette(QApplication::palette());
                layout->addWidget(window);
                return frame;
            }};
}

// A bundle for the panel's delegate: the language tables and, when configured, the Info.plist.
std::filesystem::path makeBundle() {
    namespace fs = std::filesystem;
    const fs::path bundle = fs::temp_directory_path() / ("quorra-gallery-" + std::to_string(::getpid()) + ".app");
    std::error_code ec;
    fs::create_directories(bundle / "Contents", ec);
    fs::copy(QUORRA_SHELL_RESOURCES, bundle / "Contents" / "Resources", fs::copy_options::recursive, ec);
    fs::copy_file(fs::path(QUORRA_APP_BUNDLE_DIR) / "Contents" / "Info.plist", bundle / "Contents" / "Info.plist", ec);
    return bundle;
}

}  // namespace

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
    auto entries = gallery::viewEntries();
    entries.push_back(emptyPanelEntry());
    const auto bundle = makeBundle();
    for (auto& e : gallery::panelEntries(bundle.string())) entries.push_back(std::move(e));
    const int failures = gallery::writeGallery(entries, folder);
    std::error_code ec;
    std::filesystem::remove_all(bundle, ec);
    if (failures == 0) std::printf("quorra-gallery: wrote %s\n", folder.c_str());
    return failures == 0 ? 0 : 1;
}
