/*
 * Checks how IPC names are built from a base name and an optional prefix in the environment, and
 * the form of the virtual device's UID. The name is computed from the environment at each call, so
 * the fixture saves the variable and puts it back after the test.
 */
#include "protocol/Names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

class IpcNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = getenv(rt::kIpcPrefixEnv)) saved_ = v;
    }
    void TearDown() override {
        if (saved_) setenv(rt::kIpcPrefixEnv, saved_->c_str(), 1); else unsetenv(rt::kIpcPrefixEnv);
    }
    // Empty means the variable was unset, which differs from set to an empty string. It holds a
    // copy because setenv can invalidate the pointer from getenv.
    std::optional<std::string> saved_;
};

TEST_F(IpcNameTest, PrefixGoesBetweenTheSlashAndTheName) {
    struct Case {
        const char* prefix;  // nullptr: unset
        std::string_view base;
        const char* name;
    } cases[] = {
        {nullptr, rt::kDirectStatsShmName, "/QuorraToneRT_DirectStats"},
        {"", rt::kControlWakeSemName, "/QuorraToneRT_ControlWake"},
        {"run7_", rt::kFFTBandsShmName, "/run7_QuorraToneRT_FFTBands"},
        {"a/../b", rt::kDeviceConfigWakeSemName, "/a_.._bQuorraToneRT_DeviceConfigWake"},  // no path games
        {"sp ace\n", rt::kSharedBufferShmName, "/sp_ace_QuorraToneRT_SharedBuffer"},
    };
    // In a prefix, slashes, spaces and newlines each become an underscore while dots stay, so
    // "a/../b" gives "a_.._b" and the only slash left is the leading one.
    for (const auto& c : cases) {
        if (c.prefix) setenv(rt::kIpcPrefixEnv, c.prefix, 1); else unsetenv(rt::kIpcPrefixEnv);
        EXPECT_EQ(rt::ipcName(c.base), c.name);
    }
}

TEST(VirtualDeviceIdentity, UidHasUuidForm) {
    const std::string_view uid = rt::kVirtualDeviceUID;
    ASSERT_EQ(uid.size(), 36u);
    for (std::size_t i = 0; i < uid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(uid[i], '-');
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uid[i]))) << i;
    }
}

}  // namespace
