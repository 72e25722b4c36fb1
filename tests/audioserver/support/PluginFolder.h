#pragma once
// A plug-in folder holding the built bundle, for tests that load it into the host; it removes
// itself and the shared blocks the plug-in left behind.

#include <sys/mman.h>

#include <string>

#include "protocol/Names.h"
#include "tests/support/ScratchDir.h"

namespace testsupport {

class PluginFolder {
public:
    PluginFolder() : root_("qt-plugins") {
        std::filesystem::create_directories(root_ / "HAL");
        std::filesystem::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
    }
    ~PluginFolder() {
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;
    std::string plugins() const { return (root_ / "HAL").string(); }
    std::string storage() const { return (root_ / "storage").string(); }

private:
    ScratchDir root_;
};

}  // namespace testsupport
