/*
 * Builds a delegate and a settings controller around in-memory and recording services, so that a
 * test can act on the controller and then read what came out. SetUp prepares the bundle and the
 * delegate; the test then calls makeController with a loader of its own and pumps the event loop
 * until the result is there. Effects are read from the recording fields of the fixture. TearDown
 * takes the two objects apart in the opposite order.
 */
#pragma once
// The General Settings section on a real application delegate with test services: a bundle
// folder with the application's tables and an Info.plist of a chosen release, defaults in
// memory, scripted alerts, a recorded URL opener, and the panel controller's side as a record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/panel/general/GeneralSettingsController.h"
#include "app/shell/AppDelegate.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/TestServices.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/clock/Clock.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ScratchDir.h"

namespace generaltest {

// The process's one application object.
inline QApplication& application() { return testsupport::qtApplication(); }

// Runs the event loop until `done` holds or `seconds` of real time passed; false on the latter.
template <class Done>
bool pumpUntil(Done done, double seconds = 20.0) {
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000) return false;
        // The limit of 20 ms per round lets the condition and the deadline be checked again even
        // under a steady flow of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Pumps the event loop for a while whatever happens.
inline void pumpFor(double seconds) {
    // The full time is spent on every call, which suits a check that something does not happen.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Writes each callback as text into one list, for example "fps 30", so a test can check order and
// arguments together.
class RecordingTarget final : public panel::GeneralSectionTarget {
public:
    void onUIFPSChanged(int fps) override { calls.push_back("fps " + std::to_string(fps)); }
    void onPowerSavingTimeoutChanged(int s) override { calls.push_back("powerSaving " + std::to_string(s)); }
    void onResetToDefaults() override { calls.push_back("reset"); }
    void onUninstallDriver() override { calls.push_back("uninstallDriver"); }
    void onFullUninstall() override { calls.push_back("fullUninstall"); }
    std::vector<std::string> calls;
};

// The login item as the system keeps it: a registration may be refused.
class LoginItemSeam final : public shell::SettingsSeam {
public:
    bool isLaunchAtLogin() const override { return registered; }
    // The request is logged before the refusal is applied. After a refused one, asked holds the
    // wish while registered keeps its old value, which is what isLaunchAtLogin reports.
    void onToggleLaunchAtLogin(bool on) override {
        asked.push_back(on);
        if (!refuse) registered = on;
    }
    void onToggleShowOtherVirtual() override { ++virtualToggles; }
    bool registered = false, refuse = false;
    std::vector<bool> asked;
    int virtualToggles = 0;
};

class GeneralFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before any widget is created.
        application();
        namespace fs = std::filesystem;
        // The Contents folder must exist first: the recursive copy creates Resources but not its
        // parents, and the stream in writeRelease creates no folders.
        fs::create_directories(bundle_ / "Contents");
        fs::copy(QUORRA_SHELL_RESOURCES, bundle_ / "Contents" / "Resources", fs::copy_options::recursive);
        // Written before the delegate is built, so the bundle is complete when its path is handed
        // over.
        writeRelease("1.2.0", "100");
        delegate_ = std::make_unique<shell::AppDelegate>(
            platform::app::Services{loop_, defaults_, sleepWake_, statusItem_, screens_, eventTap_, alerts_,
                                    bundle_.string(), "en"},
            shell::Seams{panelSeam_, driverSeam_, login_}, [] {}, [](const std::string&) {});
    }
    // The controller was given the delegate, so it goes first. Both go while the service fields
    // still exist.
    void TearDown() override {
        controller_.reset();
        delegate_.reset();
    }

    // Opening the stream truncates the file, so a later call replaces the release. The temporary
    // stream closes at the end of the statement, so the file is complete on return. Values are
    // inserted unescaped and must contain no XML markup.
    void writeRelease(const std::string& version, const std::string& build) {
        std::ofstream(bundle_ / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleShortVersionString</key><string>" << version << "</string>"
            << "<key>CFBundleVersion</key><string>" << build << "</string></dict></plist>\n";
    }
    void chooseLanguage(const char* code) { defaults_.setString("QuorraTone_ManualLanguage", code); }

    panel::GeneralSettingsController& makeController(platform::app::UrlLoader& loader) {
        // A second call builds the new controller before the old one is destroyed, and references
        // returned earlier then dangle.
        controller_ = std::make_unique<panel::GeneralSettingsController>(
            288, &target_, [this] { ++layoutRefreshes_; }, *delegate_, panel::UpdateCheckServices{loader, opener_});
        return *controller_;
    }

    // Declaration order matters here: bundle_ is initialised from scratch_, and loop_ from clock_.
    testsupport::ScratchDir scratch_{"QuorraTone-general"};
    std::filesystem::path bundle_ = scratch_ / "QuorraTone.app";
    platform::ManualClock clock_;
    platform::app::SteppedRunLoop loop_{clock_};
    platform::app::MemoryDefaults defaults_;
    platform::app::InjectedSleepWake sleepWake_;
    platform::app::StatusItemModel statusItem_;
    platform::app::ScreenList screens_;
    platform::app::InjectedEventTap eventTap_;
    platform::app::ScriptedAlerts alerts_;
    platform::app::RecordedUrlOpener opener_;
    shell::PanelSeam panelSeam_;
    shell::DriverSeam driverSeam_;
    LoginItemSeam login_;
    RecordingTarget target_;
    // Counts calls of the layout callback given to the controller.
    int layoutRefreshes_ = 0;
    // Declared after the services, so that even without TearDown these two would be destroyed
    // before them, the controller first.
    std::unique_ptr<shell::AppDelegate> delegate_;
    std::unique_ptr<panel::GeneralSettingsController> controller_;
};

}  // namespace generaltest
