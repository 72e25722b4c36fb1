// Write-backs of sanitised requests: an application write made between the read and the
// write-back must survive it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "protocol/FieldAccess.h"

namespace {

TEST(FieldAccess, WriteBackOnlyWhileTheFieldHoldsWhatWasRead) {
    struct Case {
        const char* what;
        std::uint32_t read, sanitised, fieldNow;
        std::uint32_t expected;
        bool ok;
    } cases[] = {
        {"unchanged field takes the sanitised value", 200, 126, 200, 126, true},
        {"a newer application write stays", 200, 126, 7, 7, false},
        {"an equal value writes nothing", 5, 5, 9, 9, true},
    };
    for (const auto& c : cases) {
        std::uint32_t field = c.fieldNow;
        EXPECT_EQ(rt::writeBackIfUnchanged(field, c.read, c.sanitised), c.ok) << c.what;
        EXPECT_EQ(field, c.expected) << c.what;
    }
}

TEST(FieldAccess, WriteBackReplacesTheNaNItRead) {
    double field = std::numeric_limits<double>::quiet_NaN();
    double read = 0;
    std::memcpy(&read, &field, sizeof read);
    EXPECT_TRUE(rt::writeBackIfUnchanged(field, read, 1.0));
    EXPECT_EQ(field, 1.0);

    field = 3.0;  // the application wrote a good value after the NaN was read
    EXPECT_FALSE(rt::writeBackIfUnchanged(field, read, 1.0));
    EXPECT_EQ(field, 3.0);
}

}  // namespace
