#pragma once
// Runs the driver helper: a program started with an argument vector (posix_spawn, never a shell),
// its standard output read to the end and its exit awaited. The helper's report is one line per
// step, "step<TAB>name<TAB>outcome<TAB>detail".

#include <string>
#include <string_view>
#include <vector>

namespace driver_install {

struct HelperStep {
    std::string name, outcome, detail;  // outcome: ok, failed, skipped or absent
};

struct HelperRun {
    int exitStatus = -1;  // -1 when the program could not be started or did not exit by itself
    std::vector<HelperStep> steps;
    std::string startError;  // why it could not be started
};

// The steps of the helper's output; lines of any other shape are ignored.
std::vector<HelperStep> parseHelperOutput(std::string_view output);

class HelperRunner {
public:
    virtual ~HelperRunner() = default;
    // Runs `argv` (argv[0] is the program's absolute path) and waits for it.
    virtual HelperRun run(const std::vector<std::string>& argv) = 0;
};

class SpawnHelperRunner final : public HelperRunner {
public:
    HelperRun run(const std::vector<std::string>& argv) override;
};

}  // namespace driver_install
