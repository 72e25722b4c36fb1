#pragma once
// The texts of the diagnostics section, built from the engine client's statistics getters (the
// snapshot the refresh loop keeps current) without the toolkit. Every number is printed in the C
// locale (CFormat.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

// The names the blocks print for the plug-in's enumerations; "-" (or "none") for a value outside
// the table, since the block is written by another process.
std::string_view powerStateName(std::uint32_t state);
std::string_view phaseLockName(std::uint32_t status);
std::string_view underflowSourceName(std::uint32_t source);

// When each group is due (`updateWithCounter`): slow about once a second, fast about 5 times.
struct UpdatePeriods {
    std::int64_t slow = 1, fast = 1;
};
UpdatePeriods updatePeriods(double refreshInterval);

struct DueGroups {
    bool slow = false, fast = false;
};
DueGroups dueGroups(std::int64_t counter, const UpdatePeriods& periods, bool statsChanged, bool initChanged,
                    bool underflowChanged);

// "%@ (%@)": the version, or "Unknown", and the build cut to 12 characters when it has 14 or more.
std::string versionText(std::string_view version, std::string_view build);

struct BuildInfo {
    std::string appVersion, appBuild;
    std::optional<std::string> installedVersion, installedBuild;  // nullopt or empty: not installed
    std::optional<std::string> bundledVersion, bundledBuild;
    std::optional<std::string> machineIdentifier;  // the application-specific hash, never the raw id
};
std::string formatBuildBlock(const BuildInfo& info);

// The four live blocks, from the statistics getters.
std::string formatDriverBlock();
// `cpuPercent` is the audio server's last CPU sample, nullopt while there has been none.
std::string formatStatusBlock(std::uint64_t elapsedSeconds, std::optional<float> cpuPercent);
std::string formatPllBlock();
std::string formatSyncBlock();

// The text that goes to the clipboard: the labels' texts in their fixed order.
struct LabelTexts {
    std::string build, elapsed, status, driver, pll, sync;
};
std::string formattedStats(const LabelTexts& texts);

}  // namespace diagnostics
