/*
 * Switches opening at login on and off by writing or removing a single desktop entry. The
 * executable's path is quoted for the Exec key and set into a fixed text, which is then written as
 * a whole. An empty text is the sign that the path cannot be expressed, and nothing is written in
 * that case.
 */
#include "platform/app/LoginItem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/app/AtomicFile.h"
#include "platform/app/Paths.h"

namespace platform::app {
namespace {

std::string failure(std::string_view what, const std::string& path) {
    // Taken before the string work, which may itself change errno.
    const int code = errno;
    std::string text(what);
    text.append(path);
    text.append(": ");
    text.append(std::strerror(code));
    return text;
}

}  // namespace

// Works in two passes, and `quoted` is set only on success. For /a$b% the first pass gives /a\$b%
// and the second "/a\\$b%%", quotes included.
bool desktopEntryExecArgument(std::string_view argument, std::string& quoted) {
    std::string inner;
    for (char c : argument) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and
        // would pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
        inner += c;
    }
    std::string out(1, '"');
    for (char c : inner) {
        // Must follow the first pass, so that the backslashes added there are doubled too: one
        // backslash in the argument ends up as four.
        if (c == '\\' || c == '%') out.push_back(c);  // doubled
        out.push_back(c);
    }
    out.push_back('"');
    quoted = std::move(out);
    return true;
}

XdgAutostartItem::XdgAutostartItem(std::string folder, std::string executable)
    : entryPath_(std::move(folder) + "/com.quorratone.menubar.desktop"), executable_(std::move(executable)) {}

std::string XdgAutostartItem::entryText(std::string_view executable) {
    std::string exec;
    // The empty test comes first because front() on an empty view is undefined.
    if (executable.empty() || executable.front() != '/' || !desktopEntryExecArgument(executable, exec)) return {};
    std::string text = "[Desktop Entry]\nType=Application\nName=QuorraTone\nExec=";
    text.append(exec);
    text.append("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text;
}

bool XdgAutostartItem::isEnabled() const {
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name counts as not enabled.
    return ::lstat(entryPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool XdgAutostartItem::enable(std::string& error) {
    const std::string text = entryText(executable_);
    if (text.empty()) {
        error = "the application path cannot be written into an autostart entry";
        return false;
    }
    if (!writeFileAtomically(entryPath_, text, 0644)) {
        error = failure("cannot write ", entryPath_);
        return false;
    }
    return true;
}

bool XdgAutostartItem::disable(std::string& error) {
    // An entry that is already gone is the state asked for, so disabling twice succeeds.
    if (std::remove(entryPath_.c_str()) == 0 || errno == ENOENT) return true;
    error = failure("cannot remove ", entryPath_);
    return false;
}

std::string defaultAutostartFolder() { return configHome() + "/autostart"; }

}  // namespace platform::app
