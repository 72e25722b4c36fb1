#include "protocol/BoundedString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BoundedString, WriterTruncatesToSizeMinusOneAndNulPads) {
    struct Case {
        std::string_view text;
        std::string_view stored;
    } cases[] = {{"", ""}, {"abc", "abc"}, {"1234567", "1234567"}, {"12345678", "1234567"}, {"123456789abc", "1234567"}};
    for (const auto& c : cases) {
        char field[8];
        std::memset(field, 'x', sizeof field);
        rt::writeString(field, c.text);
        EXPECT_EQ(std::string_view(field), c.stored) << c.text;
        for (std::size_t i = c.stored.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << c.text << " at " << i;
    }
}

TEST(BoundedString, ReaderStopsAtTheFieldEndWhenTheWriterLeftNoNul) {
    struct {
        char field[4];
        char next[4];
    } adjacent = {{'a', 'b', 'c', 'd'}, {'e', 'f', '\0', '\0'}};  // no NUL inside the field
    EXPECT_EQ(rt::readString(adjacent.field), "abcd");
    char early[6] = {'h', 'i', '\0', 'x', 'y', '\0'};
    EXPECT_EQ(rt::readString(early), "hi");
}

}  // namespace
