#pragma once
// The machine identifier from /etc/machine-id, hashed with HMAC-SHA256 keyed by the machine id
// over this application's own name (the scheme of the system's app-specific ids), shown as a
// UUID-shaped upper-case text. The file is read once.

#include <optional>
#include <string>
#include <string_view>

#include "platform/app/MachineIdentifier.h"

namespace platform::app {

// The hash of a raw id of 32 hex digits (a trailing newline allowed); nullopt for anything else.
std::optional<std::string> appSpecificMachineIdentifier(std::string_view rawMachineId);

class MachineIdFile final : public MachineIdentifier {
public:
    explicit MachineIdFile(std::string path = "/etc/machine-id");
    std::optional<std::string> identifier() const override { return id_; }

private:
    std::optional<std::string> id_;
};

}  // namespace platform::app
