// Test entry point. Each test process prefixes every shared name with a prefix of its own (its
// pid and its start time, so a later process that reuses the pid never meets objects an earlier
// one left), and removes whatever it left under that prefix when it ends.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "protocol/Names.h"

namespace {

void removeLeftovers(const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps what it allocated while loading its configuration for the whole process (Qt
// never calls FcFini), so every widget test that draws text would report it as a leak. The
// library is built without frame pointers, so the fast unwinder sees no caller above it: the
// suppression names the library alone, as for libdbus under xcb. Nothing of ours calls it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\n"; }
#endif

int main(int argc, char** argv) {
    std::string owned;
    if (std::getenv(rt::kIpcPrefixEnv) == nullptr) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "qtest%d-%lx_", static_cast<int>(getpid()),
                      static_cast<unsigned long>(ts.tv_nsec ^ (ts.tv_sec << 20)));
        setenv(rt::kIpcPrefixEnv, prefix, 1);
        owned = prefix;
    }
    // A widget test never needs a display: without one, Qt would abort.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!owned.empty()) removeLeftovers(owned);
    return result;
}
