#pragma once
// The plug-in's installation as the shell's driver seam: the status from the DriverManager, and
// the four user actions (install, update, uninstall, full uninstall) with their alerts. The file
// work and the audio server's restart are the fixed helper's (tools/driver-helper), run as the
// user when the user can write the plug-in folder and through pkexec otherwise.
//
// Every run of the helper reports each step; after every outcome the status is read again, and a
// failed step is named in an alert. An install whose files are in place counts as done even when
// the restart found no server; a full uninstall with any failed step is not done, and only a
// full uninstall with every step done quits the application.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/driver/DriverManager.h"
#include "app/driver/HelperProcess.h"
#include "app/shell/Seams.h"
#include "platform/app/Services.h"

namespace shell {
class AppDelegate;
}

namespace driver_install {

struct DriverActionsOptions {
    std::string helperPath;  // quorra-driver-helper beside the application's program
    std::string socketPath;  // the audio server's socket, for its restart
    std::string pkexecPath = "/usr/bin/pkexec";
    std::string installedBundle;  // where the install target puts the application bundle
    std::function<void()> stopForwarding;  // StopForwarding when empty
};

class DriverActions final : public shell::DriverSeam {
public:
    DriverActions(DriverManager& manager, HelperRunner& runner, DriverActionsOptions options);

    // The delegate whose texts, alerts, mirror and quit the actions use; null detaches.
    void attach(shell::AppDelegate* delegate) { delegate_ = delegate; }

    void updateDriverStatus() override { manager_.updateDriverStatus(); }
    int driverStatus() const override { return manager_.driverStatus(); }
    std::optional<std::string> bundledDriverVersion() const override { return manager_.bundledDriverVersion(); }
    std::optional<std::string> bundledDriverBuild() const override { return manager_.bundledDriverBuild(); }
    std::optional<std::string> installedDriverVersion() const override { return manager_.installedDriverVersion(); }
    std::optional<std::string> installedDriverBuild() const override { return manager_.installedDriverBuild(); }
    void onInstallDriver() override;
    void onUpdateDriver() override;
    void onUninstallDriver() override;
    void onFullUninstall() override;

    // Whether changing `path` needs root: the path, or its nearest existing folder when it is
    // missing, is not writable by this user.
    static bool needsPrivileges(const std::string& path);
    // The argument vector that runs the helper for `action` (through pkexec when `privileged`),
    // with the options of `extra` at the end.
    std::vector<std::string> helperCommand(const std::string& action, bool privileged,
                                           const std::vector<std::string>& extra = {}) const;

private:
    bool confirm(const std::string& title, const std::string& message, std::optional<platform::app::AlertIcon> icon,
                 std::vector<std::string> buttons);
    void installOrUpdate(const std::string& titleKey, const std::string& messageKey, std::string firstButton);
    HelperRun runHelper(const std::string& action, bool privileged);
    // Logs each step, names the first failed one in an alert; `installDone` softens the title when
    // the files are in place and only the restart failed.
    void reportFailure(const std::vector<HelperStep>& steps, bool installDone);
    void stopForwarding();

    DriverManager& manager_;
    HelperRunner& runner_;
    DriverActionsOptions options_;
    shell::AppDelegate* delegate_ = nullptr;
};

// The steps of a run, with the helper's own failure (not started, refused by pkexec, no report)
// as a failed step "helper".
std::vector<HelperStep> stepsOf(const HelperRun& run);
// The first failed step, or null.
const HelperStep* firstFailure(const std::vector<HelperStep>& steps);
// The plug-in is in place after an install run: its "replace" step succeeded.
bool installCompleted(const std::vector<HelperStep>& steps);

}  // namespace driver_install
