// The four driver actions on the application delegate, with a scripted helper: what each alert
// shows, that Cancel changes nothing, and what every outcome of the helper leads to (the status
// read again, the failed step named, the forwarder stopped or not, the application quitting only
// after a complete full uninstall).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/driver/DriverActions.h"
#include "app/shell/AppDelegate.h"
#include "tests/driverinstall/DelegateServices.h"
#include "tests/support/ScratchDir.h"

namespace fs = std::filesystem;
using namespace driver_install;

namespace {

// Answers every run with the steps it was given, after `effect` changed the files as the real
// helper would.
class ScriptedHelper final : public HelperRunner {
public:
    HelperRun run(const std::vector<std::string>& argv) override {
        runs.push_back(argv);
        if (effect) effect(argv);
        HelperRun r;
        // With no reply queued, a default HelperRun is returned; calling front() on the empty
        // vector would be undefined.
        if (replies.empty()) return r;
        r = replies.front();
        replies.erase(replies.begin());
        return r;
    }
    std::vector<std::vector<std::string>> runs;
    // Used up from the front, one for each run.
    std::vector<HelperRun> replies;
    std::function<void(const std::vector<std::string>&)> effect;
};

// Leaves the third member empty; only the case of a helper that cannot start fills it in.
HelperRun reply(int status, std::vector<HelperStep> steps) { return HelperRun{status, std::move(steps), {}}; }

class DriverActionsTest : public ::testing::Test {
protected:
    // Lays out a plug-in folder and an application bundle in the scratch directory, then builds
    // the objects in dependency order: the actions refer to the manager, and the delegate refers
    // to the actions. attach() comes last because it closes the circle by giving the actions their
    // delegate.
    void SetUp() override {
        fs::create_directories(root_ / "HAL");
        fs::create_directories(bundle() / "Contents");
        fs::copy(QUORRA_SHELL_RESOURCES, bundle() / "Contents" / "Resources", fs::copy_options::recursive);
        // Gives the bundled plug-in a known version, 1.10.0 build 3. The tests measure the
        // installed one against it, and the update button shows it.
        writePlist(bundle() / "Contents" / "Resources" / "QuorraToneRT.driver", "1.10.0", "3");
        manager_ = std::make_unique<DriverManager>((root_ / "HAL").string(), bundle().string());
        driver_ = std::make_unique<DriverActions>(
            *manager_, helper_,
            DriverActionsOptions{"/opt/quorra/quorra-driver-helper", "/run/test/audiod.sock", "/usr/bin/pkexec", "",
                                 [this] { ++forwarderStops_; }});
        // Quitting is only counted and printed lines are only collected, so a test can check both
        // without ending the process.
        delegate_ = std::make_unique<shell::AppDelegate>(
            services_.services(bundle().string()),
            shell::Seams{panel_, *driver_, settings_}, [this] { ++terminations_; },
            [this](const std::string& line) { stdout_.push_back(line); });
        driver_->attach(delegate_.get());
    }
    void TearDown() override {
        // Detached before the delegate is destroyed, so the actions, which live longer, are not
        // left pointing at a dead object.
        driver_->attach(nullptr);
        delegate_.reset();
    }

    // Writes just the two keys for version and build, replacing any earlier plist. The same helper
    // serves the bundled plug-in and the installed one.
    static void writePlist(const fs::path& bundle, const std::string& version, const std::string& build) {
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleShortVersionString</key><string>" << version
            << "</string><key>CFBundleVersion</key><string>" << build << "</string></dict></plist>";
    }
    fs::path bundle() const { return root_ / "QuorraTone.app"; }
    fs::path installed() const { return root_ / "HAL" / "QuorraToneRT.driver"; }

    // The four actions, as the panel and the start-up call them.
    using Action = void (DriverActions::*)();
    // Lets the Cancel test run the same checks over all four actions.
    static constexpr Action kActions[] = {&DriverActions::onInstallDriver, &DriverActions::onUpdateDriver,
                                          &DriverActions::onUninstallDriver, &DriverActions::onFullUninstall};

    // Declaration order matters from here on: root_ is initialised from scratch_, and alerts_
    // binds to a member of services_. Destruction runs in reverse, so the objects built in SetUp
    // go before the services and folders they use.
    testsupport::ScratchDir scratch_{"quorra-driver-actions"};
    fs::path root_ = scratch_.path();
    driverinstalltest::DelegateServices services_;
    platform::app::ScriptedAlerts& alerts_ = services_.alerts;
    shell::PanelSeam panel_;
    shell::SettingsSeam settings_;
    ScriptedHelper helper_;
    int forwarderStops_ = 0;
    int terminations_ = 0;
    std::vector<std::string> stdout_;
    std::unique_ptr<DriverManager> manager_;
    std::unique_ptr<DriverActions> driver_;
    std::unique_ptr<shell::AppDelegate> delegate_;
};

TEST_F(DriverActionsTest, EachAlertShowsItsTextsIconAndButtons) {
    struct Case {
        Action action;
        std::string title, messageStart, firstButton, icon;
        bool red;
    };
    // Nothing is installed in this test, yet the update and uninstall actions are still expected
    // to show their alerts.
    delegate_->updateDriverStatus();
    const Case cases[] = {
        {&DriverActions::onInstallDriver, "Install the QuorraTone audio plug-in", "QuorraToneRT is not installed yet",
         "Install", "", false},
        {&DriverActions::onUpdateDriver, "Update the QuorraTone audio plug-in", "A newer QuorraToneRT", "Update to 1.10.0",
         "", false},
        {&DriverActions::onUninstallDriver, "Uninstall the audio plug-in", "QuorraToneRT will be removed", "Uninstall",
         "exclamationmark.triangle.fill", true},
        {&DriverActions::onFullUninstall, "Remove QuorraTone completely", "This removes QuorraToneRT", "Uninstall",
         "trash.fill", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Index 1 is the second button, Cancel, so no action is carried out and the next case
        // starts from the same state.
        alerts_.answers = {1};
        (driver_.get()->*c.action)();
        ASSERT_EQ(alerts_.shown.size(), i + 1);
        const auto& shown = alerts_.shown.back();
        EXPECT_EQ(shown.title, c.title);
        // rfind with position 0 can match only at the start, so this is a prefix check; the rest
        // of the message is left open.
        EXPECT_EQ(shown.message.rfind(c.messageStart, 0), 0u) << shown.message;
        const bool restarts = i < 2;  // install and update say that the server restarts
        EXPECT_EQ(shown.message.find("\n\nThe audio server restarts") != std::string::npos, restarts) << shown.message;
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{c.firstButton, "Cancel"}));
        ASSERT_TRUE(shown.centeredIcon);
        EXPECT_EQ(shown.centeredIcon->symbol, c.icon);
        EXPECT_EQ(shown.centeredIcon->tintRed, c.red);
    }
}

TEST_F(DriverActionsTest, CancelInEachAlertChangesNothing) {
    // The installed 1.2.0 is older than the bundled 1.10.0 only when the parts are compared as
    // numbers: as text, "1.2.0" sorts after "1.10.0". Its build, 45, is also higher than the
    // bundled 3, so build numbers alone would not show an update either.
    writePlist(installed(), "1.2.0", "45");
    delegate_->updateDriverStatus();
    ASSERT_EQ(delegate_->driverStatus, kDriverUpdateAvailable);
    for (const Action action : kActions) {
        alerts_.answers = {1};
        (driver_.get()->*action)();
    }
    // All four questions were asked, so the empty helper list below comes from the Cancel answers
    // and not from actions that never started.
    EXPECT_EQ(alerts_.shown.size(), 4u);
    EXPECT_TRUE(helper_.runs.empty());
    EXPECT_EQ(forwarderStops_, 0);
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(fs::exists(installed() / "Contents" / "Info.plist"));
    EXPECT_EQ(delegate_->driverStatus, kDriverUpdateAvailable);
    EXPECT_EQ(delegate_->installedDriverVersion, "1.2.0");
}

TEST_F(DriverActionsTest, InstallRunsTheHelperWithItsArgumentsAndReadsTheStatusAgain) {
    delegate_->updateDriverStatus();
    ASSERT_EQ(delegate_->driverStatus, kDriverNotInstalled);
    // Stands in for the helper's copy. It writes the bundled version, so reading the status again
    // afterwards must give kDriverCurrent.
    helper_.effect = [this](const std::vector<std::string>&) { writePlist(installed(), "1.10.0", "3"); };
    // No server to restart is no failure: the plug-in loads when the server starts.
    helper_.replies = {reply(0, {{"check-source", "ok", ""}, {"replace", "ok", "installed"},
                                 {"restart", "absent", "no audio server answers"}})};
    // No answer is scripted, and the test relies on the alert then taking its first button, the
    // one that goes ahead.
    driver_->onInstallDriver();
    ASSERT_EQ(helper_.runs.size(), 1u);
    // The whole command is compared, so the order of the arguments counts as well as their values.
    const std::vector<std::string> expected{"/opt/quorra/quorra-driver-helper", "install", "--plugins",
                                            (root_ / "HAL").string(), "--source",
                                            (bundle() / "Contents/Resources/QuorraToneRT.driver").string(),
                                            "--socket", "/run/test/audiod.sock"};
    EXPECT_EQ(helper_.runs[0], expected);  // the user can write the folder: no pkexec
    EXPECT_EQ(forwarderStops_, 1);
    EXPECT_EQ(alerts_.shown.size(), 1u);  // the question only
    EXPECT_EQ(delegate_->driverStatus, kDriverCurrent);
    EXPECT_EQ(delegate_->installedDriverVersion, "1.10.0");
}

TEST_F(DriverActionsTest, EveryOutcomeIsReadBackAndAFailedStepIsNamed) {
    struct Case {
        const char* what;
        Action action;
        HelperRun run;
        // Decides what the effect leaves on disk whichever action runs; even the failed uninstall
        // gets 1.10.0 written. The expected status can thus come only from reading the files, not
        // from the action or the helper's exit status.
        bool installedAfter;
        std::string title, step;  // of the failure alert; empty: none
        // Install and update expect one stop even when the helper fails. Uninstall expects one
        // when the plug-in was removed and none when the helper failed at opening the folder.
        int forwarderStops;
    };
    // A failure after "replace" succeeded gets the title saying that the plug-in is installed,
    // while a failed copy gets the general one. Status 126, which pkexec returns when the
    // authorisation is dismissed, and -1 come with no steps at all, so the alert names starting
    // the helper as what failed.
    const Case cases[] = {
        {"install whose restart failed", &DriverActions::onInstallDriver,
         reply(1, {{"replace", "ok", ""}, {"restart", "failed", "the audio server did not come back"}}), true,
         "The plug-in is installed, but a step failed", "Restarting the audio server", 1},
        {"install whose copy failed", &DriverActions::onInstallDriver,
         reply(1, {{"check-source", "ok", ""}, {"copy", "failed", "cannot write x: No space left on device"}}), false,
         "The action did not complete", "Copying the plug-in", 1},
        {"update cancelled at the authorisation", &DriverActions::onUpdateDriver, reply(126, {}), false,
         "The action did not complete", "Starting the installation helper", 1},
        {"helper that cannot start", &DriverActions::onInstallDriver, HelperRun{-1, {}, "No such file or directory"},
         false, "The action did not complete", "Starting the installation helper", 1},
        {"uninstall that failed", &DriverActions::onUninstallDriver,
         reply(1, {{"plugin-folder", "failed", "belongs to user 4242"}}), true, "The action did not complete",
         "Opening the plug-in folder", 0},
        {"uninstall done", &DriverActions::onUninstallDriver,
         reply(0, {{"remove-plugin", "ok", ""}, {"restart", "ok", ""}}), false, "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(installed());
        // Each case starts from 1.2.0, which reads as an available update. That differs from both
        // statuses expected at the end, so a status that was not read again would fail the check.
        writePlist(installed(), "1.2.0", "45");
        delegate_->updateDriverStatus();
        // The fixture is shared by all cases in the loop, so the alerts and the stop count are
        // reset to make the expected numbers apply to one case.
        alerts_.shown.clear();
        forwarderStops_ = 0;
        helper_.replies = {c.run};
        helper_.effect = [&](const std::vector<std::string>&) {
            if (c.installedAfter) writePlist(installed(), "1.10.0", "3");
            else fs::remove_all(installed());
        };
        (driver_.get()->*c.action)();
        // The status is read again whatever happened.
        EXPECT_EQ(delegate_->driverStatus, c.installedAfter ? kDriverCurrent : kDriverNotInstalled);
        EXPECT_EQ(forwarderStops_, c.forwarderStops);
        // One alert is the question itself; a second appears only when a step failed.
        ASSERT_EQ(alerts_.shown.size(), c.title.empty() ? 1u : 2u);
        if (c.title.empty()) continue;
        EXPECT_EQ(alerts_.shown[1].title, c.title);
        EXPECT_NE(alerts_.shown[1].message.find(c.step), std::string::npos) << alerts_.shown[1].message;
    }
    // Covers the whole loop, including the uninstall that succeeded: removing just the plug-in
    // must not quit the application.
    EXPECT_EQ(terminations_, 0);
}

TEST_F(DriverActionsTest, FullUninstallQuitsOnlyWhenEveryStepSucceeded) {
    // The failure sits between two successful steps, so neither the removed plug-in nor the
    // successful restart may hide it.
    helper_.replies = {reply(1, {{"remove-plugin", "ok", ""}, {"remove-config", "failed", "cannot remove QuorraTone"},
                                 {"restart", "ok", ""}})};
    driver_->onFullUninstall();
    EXPECT_EQ(terminations_, 0);
    // The plug-in was removed, so the forwarder is stopped although the action as a whole failed.
    EXPECT_EQ(forwarderStops_, 1);
    ASSERT_EQ(alerts_.shown.size(), 2u);
    EXPECT_NE(alerts_.shown[1].message.find("Removing the application's files"), std::string::npos);

    // "skipped" and "absent" do not count as failures: with status 0 this run is complete and the
    // application quits.
    helper_.replies = {reply(0, {{"remove-plugin", "ok", ""}, {"remove-config", "ok", ""},
                                 {"reset-accessibility", "skipped", ""}, {"restart", "absent", ""}})};
    driver_->onFullUninstall();
    EXPECT_EQ(terminations_, 1);
    // The counts carry on from the first run: two alerts there plus this question make three.
    EXPECT_EQ(alerts_.shown.size(), 3u);  // the question, no failure
    ASSERT_EQ(helper_.runs.size(), 2u);
    // The test's folder is normally writable, so the command starts with the helper's path and the
    // subcommand follows at index 1, as in the install test.
    EXPECT_EQ(helper_.runs[1][1], "full-uninstall");
    // Two lines for two runs: the message is printed for the failed attempt too.
    EXPECT_EQ(std::count(stdout_.begin(), stdout_.end(), "[QuorraTone] Executing full uninstall command...\n"), 2);
}

TEST_F(DriverActionsTest, AFolderTheUserCannotWriteGoesThroughPkexec) {
    if (::geteuid() == 0) GTEST_SKIP() << "root can write every folder; the choice of pkexec cannot be seen";
    // Read and execute without write: the folder can still be entered and listed, but nothing can
    // be created in it.
    fs::permissions(root_ / "HAL", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(DriverActions::needsPrivileges((root_ / "HAL").string()));
    // For a path that does not exist yet, the existing folder above it decides. The same missing
    // path needs privileges while HAL is read-only and no longer does once write access is back.
    EXPECT_TRUE(DriverActions::needsPrivileges((root_ / "HAL" / "missing" / "deeper").string()));
    EXPECT_EQ(driver_->helperCommand("uninstall", true).front(), "/usr/bin/pkexec");
    fs::permissions(root_ / "HAL", fs::perms::owner_all);
    EXPECT_FALSE(DriverActions::needsPrivileges((root_ / "HAL" / "missing" / "deeper").string()));
}

}  // namespace
