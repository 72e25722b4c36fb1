#pragma once
// The one place where the panel's sections are chosen: the program and the gallery both build
// their panel with this factory, each with the platform services it runs on.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/controller/PanelSections.h"

namespace shell {
class AppDelegate;
}

namespace platform::app {
class Clipboard;
class MachineIdentifier;
class UrlLoader;
class UrlOpener;
}  // namespace platform::app

namespace panel {

// What the sections reach beyond the delegate; everything here outlives the panel.
struct PanelPlatform {
    platform::app::UrlLoader& urlLoader;
    platform::app::UrlOpener& urlOpener;
    const platform::app::MachineIdentifier& machine;
    platform::app::Clipboard& clipboard;
    // The running audio server's process, nullopt while there is none.
    std::function<std::optional<pid_t>()> audioServerPid;
    // The bundled plug-in's and the installed plug-in's Info.plist.
    std::vector<std::string> versionFiles;
};

PanelSectionFactory makePanelSectionFactory(shell::AppDelegate& delegate, const PanelPlatform& platform);

}  // namespace panel
