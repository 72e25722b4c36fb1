#pragma once
// How an installed plug-in compares with the copy the application carries. No toolkit, no files:
// the status follows from the four version strings alone.

#include <optional>
#include <string>
#include <string_view>

namespace driver_install {

// 0 not installed, 1 installed and older than the carried copy, 2 current.
enum DriverStatus : int { kDriverNotInstalled = 0, kDriverUpdateAvailable = 1, kDriverCurrent = 2 };

// A numeric comparison of two version strings: runs of digits compare as numbers ("1.2" before
// "1.10", "007" equal to "7"), everything else character by character, and a string that is a
// prefix of the other comes first. Returns <0, 0 or >0.
int compareVersionStrings(std::string_view a, std::string_view b);

struct DriverVersions {
    std::optional<std::string> installedVersion, installedBuild;  // nullopt: not installed
    std::string bundledVersion = "Unknown", bundledBuild = "Unknown";
};

// The status of `v`. An unknown carried copy never asks for an update; identical strings are
// current without any numeric comparison.
DriverStatus statusFor(const DriverVersions& v);

}  // namespace driver_install
