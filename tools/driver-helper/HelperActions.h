#pragma once
// The driver helper's three actions. Each reports every step it took, in order, with its outcome;
// a step that fails ends the action unless the steps after it do not depend on it (a full
// uninstall removes what it can).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/driver-helper/TreeOps.h"

namespace driverhelper {

inline constexpr const char* kBundleName = "QuorraToneRT.driver";
inline constexpr const char* kBundleIdentifier = "com.quorratone.driver.rt";

enum class Outcome { Ok, Failed, Skipped, Absent };
const char* outcomeName(Outcome o);

struct Step {
    std::string name;
    Outcome outcome;
    std::string detail;
};

struct Report {
    std::vector<Step> steps;
    void add(std::string name, Outcome outcome, std::string detail = {});
    bool anyFailed() const;
};

struct Settings {
    std::string pluginFolder;  // absolute
    std::string socketPath;    // the audio server's; empty: no restart
    uid_t user = 0;            // the person the helper acts for
    bool privileged = false;   // running as root on the user's behalf
    bool userFilesOnly = false;  // a full uninstall of the user's files alone (root does the rest)
    std::chrono::milliseconds restartLimit{15000};
    TreeLimits limits;
};

// The plug-in folder opened after the checks: a real directory (not a link) owned by root or by
// `user`. With `create`, missing folders of the path are made first (mode 0755).
Fd openPluginFolder(const Settings& s, bool create, std::string& error);

// Checks the bundle at `source`, copies it to a staging folder inside the plug-in folder and
// renames it over the installed copy; the old copy is removed only after the new one is in place.
// Then restarts the audio server.
Report install(const Settings& s, const std::string& source);

// Removes the installed copy, then restarts the audio server.
Report uninstall(const Settings& s);

// What a full uninstall removes besides the plug-in. Each folder is named by its parent and the
// entry in it; a missing parent is skipped.
struct OwnFiles {
    struct Entry {
        std::string step, parent, name;
    };
    std::vector<Entry> userEntries;     // removed only when not privileged
    std::vector<Entry> programEntries;  // the installed program, when the install target put it
    std::string programSkipReason;      // why programEntries is empty, when it is
};
// Removes the plug-in, the user's files (not when privileged), the installed program, and
// restarts the audio server; with `userFilesOnly`, the user's files alone.
Report fullUninstall(const Settings& s, const OwnFiles& files);

// Restarts the audio server listening on `s.socketPath`, found through the socket's peer
// credentials and accepted only when it runs as `s.user`, and waits until it answers again on a
// new socket. Absent when no server answers: nothing to restart.
Step restartAudioServer(const Settings& s);

}  // namespace driverhelper
