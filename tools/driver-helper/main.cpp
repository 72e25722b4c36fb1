// quorra-driver-helper: installs, removes and fully uninstalls the plug-in, and restarts the audio
// server so that it loads or forgets it. A fixed program with fixed actions: it takes an action
// and a few checked paths, never a command line, and starts no other program. The application
// runs it as the user when the user can write the plug-in folder, else through pkexec (see
// com.quorratone.driver-helper.policy).
//
// Output: one line per step on standard output, "step<TAB>name<TAB>outcome<TAB>detail", the
// outcome one of ok, failed, skipped, absent. Exit status 0 when no step failed, 1 when one did,
// 2 for arguments refused before anything was touched.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/driver-helper/HelperActions.h"

namespace {

using driverhelper::OwnFiles;

constexpr const char* kAutostartEntry = "com.quorratone.menubar.desktop";

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-driver-helper install --plugins DIR --source BUNDLE [--socket PATH]\n"
                 "       quorra-driver-helper uninstall --plugins DIR [--socket PATH]\n"
                 "       quorra-driver-helper full-uninstall --plugins DIR [--socket PATH] [--user-files-only]\n"
                 "  --plugins DIR   the audio server's plug-in folder (absolute)\n"
                 "  --source BUNDLE the QuorraToneRT.driver bundle to install (absolute)\n"
                 "  --socket PATH   the audio server's socket, for its restart (absolute; none: no restart)\n"
                 "  --user-files-only  remove only the user's own files (a run as root does the rest)\n");
}

// A path argument: absolute and of a length the system takes. Any other byte is allowed: it is
// only ever passed to a system call as one path, never parsed by a shell.
bool validPath(const std::string& p) { return !p.empty() && p[0] == '/' && p.size() < PATH_MAX; }

// The text of a step on one line: control characters of a path become '?'.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

std::string envPath(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : "";
}

std::string xdgHome(const char* variable, const char* underHome) {
    if (std::string v = envPath(variable); !v.empty()) return v;
    const std::string home = envPath("HOME");
    return home.empty() ? "" : home + "/" + underHome;
}

OwnFiles ownFiles() {
    OwnFiles files;
    const std::string config = xdgHome("XDG_CONFIG_HOME", ".config");
    const std::pair<const char*, std::string> folders[] = {
        {"remove-config", config},
        {"remove-cache", xdgHome("XDG_CACHE_HOME", ".cache")},
        {"remove-data", xdgHome("XDG_DATA_HOME", ".local/share")},
        {"remove-state", xdgHome("XDG_STATE_HOME", ".local/state")},
    };
    for (const auto& f : folders)
        if (!f.second.empty()) files.userEntries.push_back({f.first, f.second, "QuorraTone"});
    if (!config.empty()) files.userEntries.push_back({"remove-autostart", config + "/autostart", kAutostartEntry});

    // The program goes only when this helper runs from where the install target put it.
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string installedHelper = std::string(QUORRA_INSTALLED_BUNDLE) + "/Contents/Linux/quorra-driver-helper";
    if (n > 0 && std::string(self, static_cast<std::size_t>(n)) == installedHelper) {
        const std::string bundle = QUORRA_INSTALLED_BUNDLE;
        const std::string policy = QUORRA_INSTALLED_POLICY;
        files.programEntries.push_back(
            {"remove-program", bundle.substr(0, bundle.rfind('/')), bundle.substr(bundle.rfind('/') + 1)});
        files.programEntries.push_back(
            {"remove-policy", policy.substr(0, policy.rfind('/')), policy.substr(policy.rfind('/') + 1)});
    } else {
        files.programSkipReason = "not run from the installed location " + oneLine(installedHelper);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string action = argv[1];
    if (action == "--help" || action == "-h") {
        usage(stdout);
        return 0;
    }
    if (action != "install" && action != "uninstall" && action != "full-uninstall") {
        std::fprintf(stderr, "quorra-driver-helper: unknown action\n");
        usage(stderr);
        return 2;
    }
    std::map<std::string, std::string> options;
    bool userFilesOnly = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--user-files-only" && action == "full-uninstall" && !userFilesOnly) {
            userFilesOnly = true;
            --i;  // a flag without a value
            continue;
        }
        const bool known = key == "--plugins" || key == "--socket" || (key == "--source" && action == "install");
        if (!known || i + 1 >= argc || options.count(key) || !validPath(argv[i + 1])) {
            std::fprintf(stderr, "quorra-driver-helper: refused argument %d\n", i);
            usage(stderr);
            return 2;
        }
        options[key] = argv[i + 1];
    }
    if (!options.count("--plugins") || (action == "install" && !options.count("--source"))) {
        usage(stderr);
        return 2;
    }

    driverhelper::Settings s;
    s.pluginFolder = options["--plugins"];
    s.socketPath = options.count("--socket") ? options["--socket"] : "";
    s.user = ::getuid();
    s.userFilesOnly = userFilesOnly;
    if (const char* who = std::getenv("PKEXEC_UID"); who && ::geteuid() == 0) {
        // Root on a user's behalf, and pkexec says whose: the folder must be a plug-in folder, and
        // the only process touched is that user's audio server. (Root running the application
        // itself is simply the user root.)
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = std::strtoul(who, &end, 10);
        if (!*who || errno != 0 || *end != '\0' || uid == 0 || uid >= 0xFFFFFFFFul) {
            std::fprintf(stderr, "quorra-driver-helper: refused PKEXEC_UID\n");
            return 2;
        }
        s.user = static_cast<uid_t>(uid);
        s.privileged = true;
        if (userFilesOnly) {
            std::fprintf(stderr, "quorra-driver-helper: the user's files are never removed as root\n");
            return 2;
        }
        const std::string tail = "/Library/Audio/Plug-Ins/HAL";
        const std::string& folder = s.pluginFolder;
        if (folder.size() < tail.size() || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0) {
            std::fprintf(stderr, "quorra-driver-helper: as root, only a folder ending in %s is a plug-in folder\n",
                         tail.c_str());
            return 2;
        }
    }
    ::umask(022);

    driverhelper::Report report;
    if (action == "install") report = driverhelper::install(s, options["--source"]);
    else if (action == "uninstall") report = driverhelper::uninstall(s);
    else report = driverhelper::fullUninstall(s, ownFiles());

    for (const auto& step : report.steps) {
        std::printf("step\t%s\t%s\t%s\n", step.name.c_str(), driverhelper::outcomeName(step.outcome),
                    oneLine(step.detail).c_str());
        std::fprintf(stderr, "quorra-driver-helper: %s: %s%s%s\n", step.name.c_str(),
                     driverhelper::outcomeName(step.outcome), step.detail.empty() ? "" : ": ",
                     oneLine(step.detail).c_str());
    }
    std::fflush(stdout);
    return report.anyFailed() ? 1 : 0;
}
