#pragma once
// The machine identifier the diagnostics show: an application-specific hash of the system's
// machine id, so the text pasted into a support request cannot be matched with what other
// programs report for the same machine. The raw id is never returned.

#include <optional>
#include <string>

namespace platform::app {

class MachineIdentifier {
public:
    virtual ~MachineIdentifier() = default;
    // nullopt when the machine has no readable id.
    virtual std::optional<std::string> identifier() const = 0;
};

// Test backend: answers with the identifier it was given.
class GivenMachineIdentifier final : public MachineIdentifier {
public:
    explicit GivenMachineIdentifier(std::optional<std::string> id) : id_(std::move(id)) {}
    std::optional<std::string> identifier() const override { return id_; }

private:
    std::optional<std::string> id_;
};

}  // namespace platform::app
