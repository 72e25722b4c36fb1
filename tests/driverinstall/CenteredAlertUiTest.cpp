// The driver actions' alerts as the application shows them: the texts the four actions ask for,
// in English and Japanese, laid out in the centred column, with screenshots for a person to look
// at. Checks that every text fits its 260-wide label, that the icons are drawn (the uninstall
// triangle in red), and which button closing the alert chooses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "app/driver/DriverActions.h"
#include "app/panel/views/SymbolIcons.h"
#include "app/shell/AppDelegate.h"
#include "platform/app/qt/QtAlerts.h"
#include "tests/driverinstall/DelegateServices.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ScratchDir.h"
#include "tools/gallery/Screenshot.h"

namespace fs = std::filesystem;

namespace {

QApplication& application() { return testsupport::qtApplication(); }

bool paintSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
    const auto symbol = panel::symbolNamed(name);
    if (symbol) panel::drawSymbol(painter, *symbol, box, color);
    return symbol.has_value();
}

// Pixels of the icon that are drawn, and those of them that are red.
std::pair<int, int> inkOf(const QLabel& icon) {
    const QImage image = icon.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            ++drawn;
            red += c.red() > 200 && c.green() < 120 ? 1 : 0;
        }
    return {drawn, red};
}

// Runs the four actions with Cancel on a delegate in `language` and returns the alerts they showed.
std::vector<platform::app::ScriptedAlerts::Shown> alertsIn(const std::string& language) {
    const testsupport::ScratchDir scratch("quorra-alert-ui");
    const fs::path bundle = scratch / "QuorraTone.app";
    fs::create_directories(bundle / "Contents");
    fs::copy(QUORRA_SHELL_RESOURCES, bundle / "Contents" / "Resources", fs::copy_options::recursive);
    driverinstalltest::DelegateServices services;
    services.defaults.setString("QuorraTone_ManualLanguage", language);
    services.alerts.answers = {1, 1, 1, 1};
    driver_install::DriverManager manager((bundle / "HAL").string(), bundle.string());
    struct NoHelper final : driver_install::HelperRunner {
        driver_install::HelperRun run(const std::vector<std::string>&) override { return {}; }
    } helper;
    driver_install::DriverActions actions(manager, helper, {"/nonexistent/helper", "", "/usr/bin/pkexec", "", [] {}});
    shell::PanelSeam panel;
    shell::SettingsSeam settings;
    {
        shell::AppDelegate delegate(services.services(bundle.string()), shell::Seams{panel, actions, settings}, [] {},
                                    [](const std::string&) {});
        actions.attach(&delegate);
        delegate.updateDriverStatus();
        actions.onInstallDriver();
        actions.onUpdateDriver();
        actions.onUninstallDriver();
        actions.onFullUninstall();
        actions.attach(nullptr);
    }
    return services.alerts.shown;
}

TEST(CenteredAlertUi, TheFourAlertsFitInBothLanguages) {
    application();
    const char* names[] = {"install", "update", "uninstall", "full-uninstall"};
    for (const std::string language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        const auto shown = alertsIn(language);
        ASSERT_EQ(shown.size(), 4u);
        if (language == "ja") {
            EXPECT_NE(shown[0].title, "Install the QuorraTone audio plug-in");
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_TRUE(shown[i].centeredIcon);
            platform::app::CenteredAlert alert{shown[i].title, shown[i].message, *shown[i].centeredIcon, shown[i].buttons};
            int chosen = -1;
            auto dialog = platform::app::makeCenteredAlertDialog(alert, paintSymbol, &chosen);
            dialog->show();
            QApplication::processEvents();

            const auto* icon = dialog->findChild<QLabel*>(QStringLiteral("alertIcon"));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->size(), QSize(80, 80));
            const auto [drawn, red] = inkOf(*icon);
            EXPECT_GT(drawn, 300) << "the icon is blank";
            EXPECT_EQ(red > drawn / 3, alert.icon.tintRed) << red << " of " << drawn;

            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label == icon) continue;
                EXPECT_EQ(label->width(), 260);
                // Wrapped text needs no more height than it was given: nothing is cut off.
                EXPECT_GE(label->height(), label->heightForWidth(260)) << label->text().toStdString();
                for (const QChar ch : label->text()) {
                    if (ch.isSpace()) continue;
                    EXPECT_TRUE(QFontMetrics(label->font()).inFont(ch))
                        << "no glyph for U+" << std::hex << static_cast<unsigned>(ch.unicode());
                }
            }
            const auto buttons = dialog->findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 2);
            gallery::saveScreenshot(*dialog, fs::path(QUORRA_SCREENSHOT_DIR) /
                                                 ("driver-alert-" + std::string(names[i]) + "-" + language + ".png"));
            // Closing it (Escape, or the application quitting) chooses the last button: Cancel.
            dialog->close();
            EXPECT_EQ(chosen, 1);
        }
    }
}

TEST(CenteredAlertUi, AButtonClickChoosesItsIndex) {
    application();
    platform::app::CenteredAlert alert;
    alert.title = "Title";
    alert.message = "Message";
    alert.buttons = {"First", "Second", "Third"};
    for (int i = 0; i < 3; ++i) {
        int chosen = -1;
        auto dialog = platform::app::makeCenteredAlertDialog(alert, paintSymbol, &chosen);
        dialog->show();
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text().toStdString() == alert.buttons[static_cast<std::size_t>(i)]) b->click();
        EXPECT_EQ(chosen, i);
        EXPECT_FALSE(dialog->isVisible());
    }
}

}  // namespace
