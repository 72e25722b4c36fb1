// The machine identifier the diagnostics show: a keyed hash of /etc/machine-id, never the id.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/app/qt/QtMachineIdentifier.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kRaw = "0123456789abcdef0123456789abcdef";

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}
std::string hexOnly(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

TEST(MachineIdentifier, IsAStableKeyedHashNotTheRawId) {
    const auto id = platform::app::appSpecificMachineIdentifier(kRaw);
    ASSERT_TRUE(id);
    // HMAC-SHA256(key = the id's 16 bytes, message = the application's name), first 16 bytes.
    // Pinned: a change would make identifiers already sent in support requests unmatched.
    EXPECT_EQ(*id, "0E58A746-F36B-B831-1E29-234432B04439");
    EXPECT_EQ(platform::app::appSpecificMachineIdentifier(std::string(kRaw) + "\n"), id);
    EXPECT_EQ(hexOnly(*id).find(upper(kRaw).substr(0, 8)), std::string::npos);
    EXPECT_NE(upper(hexOnly(*id)), upper(kRaw));
    EXPECT_NE(platform::app::appSpecificMachineIdentifier("1123456789abcdef0123456789abcdef"), id);
}

TEST(MachineIdentifier, AnythingButAnIdGivesNone) {
    for (const char* bad : {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef00",
                            "uninitialized\n"})
        EXPECT_FALSE(platform::app::appSpecificMachineIdentifier(bad)) << bad;
}

TEST(MachineIdentifier, FileBackendReadsAndHashes) {
    const testsupport::ScratchDir scratch("qt-machine-id");
    const fs::path file = scratch / "machine-id";
    std::ofstream(file) << kRaw << "\n";
    const platform::app::MachineIdFile fromFile(file.string());
    EXPECT_EQ(fromFile.identifier(), platform::app::appSpecificMachineIdentifier(kRaw));
    EXPECT_EQ(fromFile.identifier(), platform::app::MachineIdFile(file.string()).identifier());
    fs::remove(file);
    EXPECT_FALSE(platform::app::MachineIdFile(file.string()).identifier());

    // This machine's own: when it has one, what is shown is not it.
    std::ifstream system("/etc/machine-id");
    std::string raw;
    if (std::getline(system, raw) && raw.size() == 32) {
        const auto shown = platform::app::MachineIdFile().identifier();
        ASSERT_TRUE(shown);
        EXPECT_EQ(upper(hexOnly(*shown)).find(upper(raw)), std::string::npos);
    }
}

}  // namespace
