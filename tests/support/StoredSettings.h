#pragma once
// The plug-in's storage file as an earlier run (or the application) left it, written into the
// audio server's storage folder before the plug-in is loaded.

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/device/VirtualDeviceIdentity.h"

namespace testsupport {

// `json` is the whole file; false when it could not be written.
inline bool writeStoredSettings(const std::filesystem::path& storageFolder, const std::string& json) {
    std::filesystem::create_directories(storageFolder);
    std::ofstream out(storageFolder / (std::string(driver::device::kBundleIdentifier) + ".json"));
    out << json;
    return static_cast<bool>(out.flush());
}

}  // namespace testsupport
