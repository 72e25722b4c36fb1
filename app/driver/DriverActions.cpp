/*
 * Carries out the user's install, update and uninstall requests by asking for confirmation,
 * running a separate helper program and reporting how it went. Each action builds an argument
 * vector, with pkexec in front when the user cannot write the target folder, and stepsOf turns the
 * run into one list of steps that includes failures of the launch itself. That list then decides
 * what follows: the alert, its title and, for a full uninstall, whether the application quits. The
 * actions do nothing until a delegate is attached, as their texts, alerts and status updates go
 * through it.
 */
#include "app/driver/DriverActions.h"

#include <unistd.h>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineLog.h"
#include "app/shell/AppDelegate.h"

namespace driver_install {

namespace {

// Texts naming a helper step in an alert.
struct StepText {
    // Compared with the name the helper reports for a step, so the two must match exactly.
    const char* step;
    const char* key;
    const char* english;
};
// Several steps may share one text: the user's config, cache, data, state and autostart entries
// all read as the application's files. A step missing from this table is still reported, under its
// raw name.
constexpr StepText kStepTexts[] = {
    {"helper", "DRIVER_STEP_HELPER", "Starting the installation helper"},
    {"check-source", "DRIVER_STEP_CHECK_SOURCE", "Checking the plug-in in the application"},
    {"plugin-folder", "DRIVER_STEP_PLUGIN_FOLDER", "Opening the plug-in folder"},
    {"copy", "DRIVER_STEP_COPY", "Copying the plug-in"},
    {"replace", "DRIVER_STEP_REPLACE", "Putting the new plug-in in place"},
    {"remove-old", "DRIVER_STEP_REMOVE_OLD", "Removing the previous plug-in"},
    {"remove-plugin", "DRIVER_STEP_REMOVE_PLUGIN", "Removing the plug-in"},
    {"remove-config", "DRIVER_STEP_REMOVE_FILES", "Removing the application's files"},
    {"remove-cache", "DRIVER_STEP_REMOVE_FILES", "Removing the application's files"},
    {"remove-data", "DRIVER_STEP_REMOVE_FILES", "Removing the application's files"},
    {"remove-state", "DRIVER_STEP_REMOVE_FILES", "Removing the application's files"},
    {"remove-autostart", "DRIVER_STEP_REMOVE_FILES", "Removing the application's files"},
    {"remove-program", "DRIVER_STEP_REMOVE_PROGRAM", "Removing the application"},
    {"remove-policy", "DRIVER_STEP_REMOVE_PROGRAM", "Removing the application"},
    {"restart", "DRIVER_STEP_RESTART", "Restarting the audio server"},
};

std::string driverName() { return std::string("QuorraTone") + "RT"; }

}  // namespace

std::vector<HelperStep> stepsOf(const HelperRun& run) {
    // Works on a copy and adds at most one "helper" step, for a failure the helper did not report
    // itself. The start error is tested first, since without a start the exit status says nothing
    // about the helper's work.
    std::vector<HelperStep> steps = run.steps;
    if (!run.startError.empty()) {
        steps.push_back({"helper", "failed", "cannot start it: " + run.startError});
    } else if (run.exitStatus == 126 || run.exitStatus == 127) {
        // pkexec's answers when the person cancelled or was not authorised (the helper never
        // exits with these).
        if (steps.empty()) steps.push_back({"helper", "failed", "authorisation cancelled or refused"});
    } else if (run.exitStatus != 0 && !firstFailure(steps)) {
        // Reached only when no reported step failed: a lone "copy ok" with exit status 3 gains a
        // failed "helper" step reading "exit status 3". If a step did fail, that one stays the
        // first failure and is what the alert names.
        steps.push_back({"helper", "failed", "exit status " + std::to_string(run.exitStatus)});
    }
    return steps;
}

const HelperStep* firstFailure(const std::vector<HelperStep>& steps) {
    // The result points into the caller's vector, so it must not be kept once the vector grows or
    // goes away.
    for (const auto& s : steps)
        if (s.outcome == "failed") return &s;
    return nullptr;
}

bool installCompleted(const std::vector<HelperStep>& steps) {
    // The first "replace" step decides. With replace ok and restart failed this is true, and the
    // alert says the plug-in is installed; a run that ended before replacing gives false.
    for (const auto& s : steps)
        if (s.name == "replace") return s.outcome == "ok";
    return false;
}

DriverActions::DriverActions(DriverManager& manager, HelperRunner& runner, DriverActionsOptions options)
    : manager_(manager), runner_(runner), options_(std::move(options)) {}

bool DriverActions::needsPrivileges(const std::string& path) {
    std::string at = path;
    // Climbs to the nearest existing folder. If only /usr/lib exists, /usr/lib/audio/plugins is
    // tried, then /usr/lib/audio, then /usr/lib, which is the one checked. A name without a slash
    // falls back to the root folder, where the climb stops.
    while (!at.empty() && ::access(at.c_str(), F_OK) != 0) {
        const std::size_t slash = at.find_last_of('/');
        at = slash == std::string::npos || slash == 0 ? std::string("/") : at.substr(0, slash);
        if (at == "/") break;
    }
    // Adding or removing an entry in a folder takes both write and search permission, hence the
    // two flags. An empty path counts as needing root.
    return at.empty() || ::access(at.c_str(), W_OK | X_OK) != 0;
}

std::vector<std::string> DriverActions::helperCommand(const std::string& action, bool privileged,
                                                     const std::vector<std::string>& extra) const {
    std::vector<std::string> argv;
    if (privileged) argv.push_back(options_.pkexecPath);
    // An install run as root reads: pkexec, helper, install, --plugins folder, --source bundled
    // copy, --socket path, then the extras. Only an install copies files, so only it gets a
    // source.
    argv.insert(argv.end(), {options_.helperPath, action, "--plugins", manager_.pluginFolder()});
    if (action == "install") argv.insert(argv.end(), {"--source", manager_.resourceCopyPath()});
    if (!options_.socketPath.empty()) argv.insert(argv.end(), {"--socket", options_.socketPath});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

void DriverActions::stopForwarding() {
    // A function given in the options replaces the engine's own StopForwarding.
    if (options_.stopForwarding) options_.stopForwarding();
    else StopForwarding();
}

bool DriverActions::confirm(const std::string& title, const std::string& message,
                            std::optional<platform::app::AlertIcon> icon, std::vector<std::string> buttons) {
    // Button 0 is the one that means yes, so callers must list the action first and Cancel second.
    // The delegate is used unchecked; each public action tests it before coming here.
    auto alert = delegate_->createCenteredAlertWithTitle(title, message, std::move(icon));
    alert.buttons = std::move(buttons);
    // An alert ended by the application quitting is no choice.
    return delegate_->services().alerts.runCentered(alert) == 0 && !delegate_->isTerminating();
}

HelperRun DriverActions::runHelper(const std::string& action, bool privileged) {
    return runner_.run(helperCommand(action, privileged));
}

void DriverActions::reportFailure(const std::vector<HelperStep>& steps, bool installDone) {
    // The steps are logged even when none failed; the alert appears only for a failure, and names
    // just the first.
    for (const auto& s : steps)
        QUORRA_LOG("[QuorraTone] Driver helper step %s: %s%s%s", s.name.c_str(), s.outcome.c_str(),
               s.detail.empty() ? "" : ": ", s.detail.c_str());
    const HelperStep* failed = firstFailure(steps);
    if (!failed) return;
    // Starts as the raw step name, which stays if the table has no text for it.
    std::string stepText = failed->name;
    for (const auto& t : kStepTexts)
        if (failed->name == t.step) stepText = delegate_->localizedWithFormat(t.key, {}, t.english);
    const std::string title =
        installDone ? delegate_->localizedWithFormat("ALERT_DRIVER_INSTALLED_RESTART_FAILED_TITLE", {},
                                                     "The plug-in is installed, but a step failed")
                    : delegate_->localizedWithFormat("ALERT_DRIVER_STEP_FAILED_TITLE", {}, "The action did not complete");
    const std::string message = delegate_->localizedWithFormat("ALERT_DRIVER_STEP_FAILED_MSG", {stepText, failed->detail},
                                                               "This step failed: %@\n\n%@");
    delegate_->services().alerts.runModal(platform::app::Alerts::Style::Warning, title, message,
                                          {delegate_->localizedWithFormat("BUTTON_OK", {}, "OK")});
}

void DriverActions::installOrUpdate(const std::string& titleKey, const std::string& messageKey, std::string firstButton) {
    // Shared by install and update, which differ only in their texts: both run the helper's
    // "install" action.
    if (!delegate_) return;
    auto& d = *delegate_;
    const std::string message =
        d.localizedWithFormat(messageKey, {driverName()}) + "\n\n" + d.localized("ALERT_RESTART_COREAUDIO_MSG");
    if (!confirm(d.localized(titleKey), message, std::nullopt,
                 {std::move(firstButton), d.localizedWithFormat("BUTTON_CANCEL", {}, "Cancel")}))
        return;
    // Forwarding stops after the person agrees but before the helper replaces the plug-in and
    // restarts the server.
    stopForwarding();
    const auto steps = stepsOf(runHelper("install", needsPrivileges(manager_.pluginFolder())));
    // The status is read again before the alert, so it is already current while the message is
    // open.
    d.updateDriverStatus();
    reportFailure(steps, installCompleted(steps));
}

void DriverActions::onInstallDriver() {
    if (!delegate_) return;
    installOrUpdate("ALERT_INSTALL_TITLE", "ALERT_INSTALL_MSG", delegate_->localizedWithFormat("BUTTON_INSTALL", {}, "Install"));
}

void DriverActions::onUpdateDriver() {
    if (!delegate_) return;
    // With no known version the button text is filled with "-".
    const std::string version = delegate_->bundledDriverVersion.value_or("-");
    installOrUpdate("ALERT_UPDATE_TITLE", "ALERT_UPDATE_MSG",
                    delegate_->localizedWithFormat("MENU_UPDATE_DRIVER_INFO", {version}, "Update to %@"));
}

void DriverActions::onUninstallDriver() {
    if (!delegate_) return;
    auto& d = *delegate_;
    platform::app::AlertIcon icon{"exclamationmark.triangle.fill", 80, true, true};
    if (!confirm(d.localized("ALERT_UNINSTALL_TITLE"), d.localizedWithFormat("ALERT_UNINSTALL_MSG", {driverName()}), icon,
                 {d.localizedWithFormat("BUTTON_UNINSTALL", {}, "Uninstall"),
                  d.localizedWithFormat("BUTTON_CANCEL", {}, "Cancel")}))
        return;
    const auto steps = stepsOf(runHelper("uninstall", needsPrivileges(manager_.pluginFolder())));
    // The reverse order of an install: a refused or failed removal leaves forwarding as it was.
    if (!firstFailure(steps)) stopForwarding();  // only once the plug-in is gone
    d.updateDriverStatus();
    reportFailure(steps, false);
}

void DriverActions::onFullUninstall() {
    if (!delegate_) return;
    auto& d = *delegate_;
    platform::app::AlertIcon icon{"trash.fill", 80, true, false};
    if (!confirm(d.localized("ALERT_FULL_UNINSTALL_TITLE"), d.localizedWithFormat("ALERT_FULL_UNINSTALL_MSG", {driverName()}),
                 icon,
                 {d.localizedWithFormat("BUTTON_UNINSTALL", {}, "Uninstall"),
                  d.localizedWithFormat("BUTTON_CANCEL", {}, "Cancel")}))
        return;
    stopForwarding();
    // The login item is the autostart entry, which the helper removes with the user's files.
    QUORRA_LOG("[QuorraTone] Accessibility reset skipped: it has no counterpart on Linux");
    d.writeStandardOutput("[QuorraTone] Executing full uninstall command...\n");

    // What needs root (a system plug-in folder, a program the install target put in a system
    // folder) goes in a run through pkexec; the user's own files only ever in the user's run,
    // which goes first, since the run as root may remove the program and this helper with it.
    const bool installedProgram = !options_.installedBundle.empty() && d.services().bundlePath == options_.installedBundle;
    // Removing the bundle changes its parent folder, so that folder is tested: for /opt/tone/App
    // it is /opt/tone. The bundle counts only when this program runs from the installed place; a
    // copy started elsewhere asks for root only on account of the plug-in folder.
    const bool privileged = needsPrivileges(manager_.pluginFolder()) ||
                            (installedProgram && needsPrivileges(options_.installedBundle.substr(
                                                     0, options_.installedBundle.find_last_of('/'))));
    // Without a need for root, one run does everything. Otherwise this first run is limited to the
    // user's own files.
    std::vector<HelperStep> steps =
        stepsOf(runner_.run(privileged ? helperCommand("full-uninstall", false, {"--user-files-only"})
                                       : helperCommand("full-uninstall", false)));
    // The run as root starts only after a first run without failures, so a failure there leaves
    // the program in place. Its steps join the same list, and a refusal at pkexec then counts as a
    // failure of the whole uninstall.
    if (privileged && !firstFailure(steps)) {
        const auto system = stepsOf(runHelper("full-uninstall", true));
        steps.insert(steps.end(), system.begin(), system.end());
    }
    if (!firstFailure(steps)) {
        // Logged here because the successful path returns without calling reportFailure, which
        // does the logging otherwise.
        for (const auto& s : steps) QUORRA_LOG("[QuorraTone] Driver helper step %s: %s", s.name.c_str(), s.outcome.c_str());
        d.onQuit();
        return;
    }
    // Some step failed, so the application stays open, reads the status again and names the step.
    d.updateDriverStatus();
    reportFailure(steps, false);
}

}  // namespace driver_install
