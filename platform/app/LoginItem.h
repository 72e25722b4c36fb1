#pragma once
// Opening the application at login: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.quorratone.menubar.desktop) that runs the application's
// executable. The entry is written atomically; what it says is the whole state, so asking the
// item whether it is enabled reads the folder, never a remembered answer.

#include <string>
#include <string_view>

namespace platform::app {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // False with a reason in `error` when the system's state did not change as asked.
    virtual bool enable(std::string& error) = 0;
    virtual bool disable(std::string& error) = 0;
};

// Quotes one argument of an Exec key by the desktop-entry rules: in double quotes, with '"', '`',
// '$' and '\' escaped by a backslash, then every backslash doubled (the value is itself an
// escaped string) and '%' doubled (it starts a field code). False for a text with a control
// character, which the rules give no way to write.
bool desktopEntryExecArgument(std::string_view argument, std::string& quoted);

// The Linux backend and, on a folder of the test's, the test backend.
class XdgAutostartItem final : public LoginItem {
public:
    // `folder`: the autostart folder; `executable`: the absolute path the entry runs.
    XdgAutostartItem(std::string folder, std::string executable);
    bool isEnabled() const override;
    bool enable(std::string& error) override;
    bool disable(std::string& error) override;

    const std::string& entryPath() const { return entryPath_; }
    // The entry's text for `executable` (empty when it cannot be written).
    static std::string entryText(std::string_view executable);

private:
    std::string entryPath_, executable_;
};

// $XDG_CONFIG_HOME/autostart (see Paths.h).
std::string defaultAutostartFolder();

}  // namespace platform::app
