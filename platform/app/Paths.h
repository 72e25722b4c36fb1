#pragma once
// Where the application keeps its files, by the XDG base-directory rules, and where its bundle is.

#include <optional>
#include <string>

namespace platform::app {

// $XDG_CONFIG_HOME, else $HOME/.config (an unset or relative value is ignored, as the rules say).
std::string configHome();
// $XDG_RUNTIME_DIR when it is an absolute folder of this user's with mode 0700; else a folder of
// our own under /tmp, created 0700 and refused when it belongs to someone else.
std::optional<std::string> runtimeDir();

// The bundle folder that holds the running executable ("X.app" for "X.app/Contents/Linux/exe"),
// or nullopt when the executable is not inside a bundle.
std::optional<std::string> mainBundlePath();
std::optional<std::string> bundlePathForExecutable(const std::string& executable);

// The user's preferred language codes, most preferred first ("ja", "en"), from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG in that order; "C" and "POSIX" give none.
std::string preferredLanguageFromEnvironment();

}  // namespace platform::app
