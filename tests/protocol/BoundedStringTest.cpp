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

// A cut inside a character would leave invalid UTF-8 in the field, which the storage and every
// reader downstream would have to survive.
TEST(BoundedString, WriterCutsAtACharacterBoundary) {
    struct Case {
        std::string_view text;
        std::string_view stored;
    } cases[] = {
        {"abcde\xC3\xA9z", "abcde\xC3\xA9"},             // the cut falls after a whole character
        {"abcdef\xC3\xA9", "abcdef"},                     // two-byte character split
        {"abcde\xE2\x82\xAC", "abcde"},                   // three-byte character split after its first byte
        {"abcd\xF0\x9F\x94\x8A", "abcd"},                 // four-byte character split after three
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80\x80\x80"},  // no UTF-8: cut where it falls
    };
    for (const auto& c : cases) {
        char field[8];
        rt::writeString(field, c.text);
        EXPECT_EQ(std::string_view(field), c.stored) << c.text;
    }
    std::string uid;
    for (int i = 0; i < 128; ++i) uid += "\xC3\xA9";
    char uidField[256];
    rt::writeString(uidField, uid);
    EXPECT_EQ(std::string_view(uidField), uid.substr(0, 254));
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
