// The driver actions end to end: the application delegate (test services, scripted alerts)
// installs, updates and removes the plug-in through the real helper, on the plug-in folder of a
// real quorra-audiod that starts without it. The server restarts itself (same pid) and the
// application sees the virtual device come and go through its listeners.

#include <sys/stat.h>

#include <fstream>

#include "app/driver/DriverActions.h"
#include "app/shell/AppDelegate.h"
#include "tests/driverinstall/DelegateServices.h"
#include "platform/coreaudio/remote/ServerPeer.h"
#include "tests/daemon/EngineDaemonFixture.h"

using namespace daemontest;

namespace {

class DriverInstallDaemonTest : public EngineDaemonFixture {
protected:
    DriverInstallDaemonTest() { linkPlugin_ = false; }

    void SetUp() override {
        EngineDaemonFixture::SetUp();
        if (HasFatalFailure()) return;
        // An application whose path a shell would have read as a command.
        app_ = root_ / "apps \"q\" $(touch x)\nline" / "QuorraTone.app";
        fs::create_directories(app_ / "Contents");
        fs::copy(QUORRA_SHELL_RESOURCES, app_ / "Contents" / "Resources", fs::copy_options::recursive);
        fs::copy(QUORRA_PLUGIN_BUNDLE_DIR, resourceCopy(), fs::copy_options::recursive);

        manager_ = std::make_unique<driver_install::DriverManager>((root_ / "HAL").string(), app_.string());
        driver_ = std::make_unique<driver_install::DriverActions>(
            *manager_, runner_,
            driver_install::DriverActionsOptions{QUORRA_DRIVER_HELPER_BIN, socket_, "/usr/bin/pkexec", "",
                                                 [this] { ++forwarderStops_; }});
        delegate_ = std::make_unique<shell::AppDelegate>(
            services_.services(app_.string()),
            shell::Seams{panel_, *driver_, settings_}, [this] { ++terminations_; }, [](const std::string&) {});
        driver_->attach(delegate_.get());
    }
    void TearDown() override {
        if (delegate_) delegate_->onQuit();
        delegate_.reset();
        driver_.reset();
        EngineDaemonFixture::TearDown();
    }

    fs::path resourceCopy() const { return app_ / "Contents" / "Resources" / "QuorraToneRT.driver"; }
    fs::path installed() const { return root_ / "HAL" / "QuorraToneRT.driver"; }

    // Steps the application's run loop (0.1 s a step) while the daemon runs in real time, until
    // `done` holds; false after 15 s of real time.
    template <class F>
    bool runUntil(F done) {
        return eventually([&] {
            loop_.runFor(0.1);
            return done();
        }, std::chrono::milliseconds(15000));
    }

    void setBundledBuild(const std::string& build) {
        const fs::path plist = resourceCopy() / "Contents" / "Info.plist";
        std::string text = readText(plist);
        const std::string key = "<key>CFBundleVersion</key>";
        const std::size_t open = text.find("<string>", text.find(key)) + 8;
        text.replace(open, text.find("</string>", open) - open, build);
        std::ofstream(plist, std::ios::trunc) << text;
    }

    fs::path app_;
    driverinstalltest::DelegateServices services_;
    platform::app::ScriptedAlerts& alerts_ = services_.alerts;
    platform::app::SteppedRunLoop& loop_ = services_.loop;
    shell::PanelSeam panel_;
    shell::SettingsSeam settings_;
    driver_install::SpawnHelperRunner runner_;
    std::unique_ptr<driver_install::DriverManager> manager_;
    std::unique_ptr<driver_install::DriverActions> driver_;
    std::unique_ptr<shell::AppDelegate> delegate_;
    int forwarderStops_ = 0;
    int terminations_ = 0;
};

TEST_F(DriverInstallDaemonTest, InstallUpdateAndUninstallThroughTheRunningServer) {
    ASSERT_EQ(deviceWithUID(kVirtualUID), 0u);
    const auto serverPid = coreaudio::wire::audioServerPid(socket_);
    ASSERT_TRUE(serverPid);
    EXPECT_EQ(*serverPid, pid_);

    // Start-up finds no plug-in and offers to install it; the person chooses Install.
    alerts_.answers = {0};
    delegate_->applicationDidFinishLaunching();
    ASSERT_EQ(delegate_->driverStatus, 0);
    loop_.runPending();
    ASSERT_EQ(alerts_.shown.size(), 1u) << "no failure alert: " << (alerts_.shown.size() > 1 ? alerts_.shown[1].message : "");
    EXPECT_EQ(alerts_.shown[0].title, "Install the QuorraTone audio plug-in");
    EXPECT_EQ(delegate_->driverStatus, 2);
    EXPECT_EQ(delegate_->installedDriverVersion, "0.1.0");
    EXPECT_EQ(forwarderStops_, 1);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(installed())));
    // The server restarted itself with the same pid and lists the plug-in's device.
    EXPECT_EQ(coreaudio::wire::audioServerPid(socket_), serverPid);
    EXPECT_TRUE(eventually([] { return deviceWithUID(kVirtualUID) != 0; }, std::chrono::milliseconds(15000)));
    // The application heard the plug-in list change and routes the system to the virtual device.
    EXPECT_TRUE(runUntil([&] { return delegate_->isQuorraToneDefault; }));
    EXPECT_EQ(defaultOutput(), deviceWithUID(kVirtualUID));
    EXPECT_FALSE(fs::exists(root_ / "x"));
    EXPECT_NE(readText(daemonLog()).find("restarting to load the plug-ins again"), std::string::npos);

    // A newer build in the application: update.
    setBundledBuild("0.1.1");
    delegate_->updateDriverStatus();
    ASSERT_EQ(delegate_->driverStatus, 1);
    alerts_.answers = {0};
    driver_->onUpdateDriver();
    ASSERT_EQ(alerts_.shown.size(), 2u);
    EXPECT_EQ(alerts_.shown[1].buttons[0], "Update to 0.1.0");
    EXPECT_EQ(delegate_->driverStatus, 2);
    EXPECT_EQ(delegate_->installedDriverBuild, "0.1.1");
    EXPECT_TRUE(eventually([] { return deviceWithUID(kVirtualUID) != 0; }, std::chrono::milliseconds(15000)));

    // Uninstall: the device goes away and the status follows.
    alerts_.answers = {0};
    driver_->onUninstallDriver();
    ASSERT_EQ(alerts_.shown.size(), 3u);
    EXPECT_EQ(delegate_->driverStatus, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed())));
    EXPECT_TRUE(eventually([] { return deviceWithUID(kVirtualUID) == 0 && deviceWithUID(kSpeakersUID) != 0; },
                           std::chrono::milliseconds(15000)));
    EXPECT_EQ(forwarderStops_, 3);
    EXPECT_EQ(coreaudio::wire::audioServerPid(socket_), serverPid);
    EXPECT_EQ(terminations_, 0);
}

TEST_F(DriverInstallDaemonTest, CancelInEachAlertLeavesTheServerAndFolderAlone) {
    alerts_.answers = {1, 1, 1, 1, 1};
    delegate_->applicationDidFinishLaunching();
    loop_.runPending();  // the start-up's install offer
    driver_->onInstallDriver();
    driver_->onUpdateDriver();
    driver_->onUninstallDriver();
    driver_->onFullUninstall();
    EXPECT_EQ(alerts_.shown.size(), 5u);
    EXPECT_EQ(forwarderStops_, 0);
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(fs::is_empty(root_ / "HAL"));
    EXPECT_EQ(readText(daemonLog()).find("restarting"), std::string::npos);
    EXPECT_EQ(coreaudio::wire::audioServerPid(socket_), pid_);
    EXPECT_EQ(delegate_->driverStatus, 0);
}

TEST_F(DriverInstallDaemonTest, AnInstallWithNoServerRunningIsStillDone) {
    ASSERT_EQ(stopDaemon(), 0);
    alerts_.answers = {0};
    driver_->onInstallDriver();
    EXPECT_EQ(alerts_.shown.size(), 1u);  // no failure reported
    delegate_->updateDriverStatus();
    EXPECT_EQ(delegate_->driverStatus, 2);
    // The next server start loads it.
    startDaemon();
    EXPECT_TRUE(eventually([] { return deviceWithUID(kVirtualUID) != 0; }, std::chrono::milliseconds(15000)));
}

}  // namespace
