/*
 * Derives the application's folders, bundle and language from the environment and from the link to
 * the running executable. Each lookup tries its sources in a fixed order and passes over values
 * that do not qualify. Folders for runtime files must also pass an ownership and mode check before
 * they are handed out.
 */
#include "platform/app/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace platform::app {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // An empty value is refused here too, as its first character is the terminator.
    if (!v || v[0] != '/') return std::nullopt;
    return std::string(v);
}

bool ownPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat makes a symbolic link fail the directory test. The mask allows nothing for group or
    // others: 0700 passes, 0750 does not.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::string configHome() {
    if (auto v = absoluteEnv("XDG_CONFIG_HOME")) return *v;
    if (auto home = absoluteEnv("HOME")) return *home + "/.config";
    return "/tmp";
}

std::optional<std::string> runtimeDir() {
    if (auto v = absoluteEnv("XDG_RUNTIME_DIR"); v && ownPrivateFolder(*v)) return v;
    const std::string fallback = "/tmp/quorratone-runtime-" + std::to_string(::getuid());
    // EEXIST is expected after an earlier run. Anyone can create a name in /tmp, so the check
    // below decides whether the folder is usable.
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!ownPrivateFolder(fallback)) return std::nullopt;
    return fallback;
}

std::optional<std::string> bundlePathForExecutable(const std::string& executable) {
    namespace fs = std::filesystem;
    const fs::path exe(executable);
    const fs::path platformDir = exe.parent_path();    // Contents/Linux
    const fs::path contents = platformDir.parent_path();  // Contents
    // /opt/X.app/Contents/Linux/exe passes and gives /opt/X.app; /usr/bin/exe stops here.
    if (platformDir.filename() != "Linux" || contents.filename() != "Contents") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(contents / "Info.plist", ec)) return std::nullopt;
    return contents.parent_path().string();
}

std::optional<std::string> mainBundlePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return bundlePathForExecutable(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string preferredLanguageFromEnvironment() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string value(v);
        // Without a colon, find gives npos and the whole value stays. "de_DE.UTF-8:en" becomes
        // "de_DE.UTF-8" here and "de" at the return below.
        value = value.substr(0, value.find(':'));  // LANGUAGE is a list
        // This ends the search: LC_ALL=C gives an empty result even when LANG names a language.
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) return {};
        return value.substr(0, value.find_first_of("_.@"));
    }
    return {};
}

}  // namespace platform::app
