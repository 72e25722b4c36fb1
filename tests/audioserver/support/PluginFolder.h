#pragma once
// A plug-in folder holding the built bundle, for tests that load it into the host; it removes
// itself and the shared blocks the plug-in left behind.

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "protocol/Names.h"

namespace testsupport {

class PluginFolder {
public:
    PluginFolder() : root_(std::filesystem::temp_directory_path() / ("qt-plugins-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(root_ / "HAL");
        std::filesystem::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
    }
    ~PluginFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;
    std::string plugins() const { return (root_ / "HAL").string(); }
    std::string storage() const { return (root_ / "storage").string(); }

private:
    std::filesystem::path root_;
};

}  // namespace testsupport
