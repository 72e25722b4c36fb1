// Where the stereo render lands in a real output's buffers.

#include "driver/router/output/ChannelPlacement.h"

#include <gtest/gtest.h>

#include "tests/driver/support/OutputBuffers.h"

namespace {

using namespace driver::router;

using testsupport::Buffers;

// The pair starts on an even channel, so 5 becomes 4 and 7 becomes 6, and it must fit whole: 8 of
// 8 falls back to 0. With 0xFFFFFFFE, adding 2 in 32 bits wraps to 0, so a plain "base + 2 <=
// total" test would wrongly accept it.
TEST(ChannelPlacement, BaseFallsBackWhenThePairDoesNotFit) {
    struct Case {
        std::uint32_t requested, total, base;
    } cases[] = {{0, 2, 0}, {4, 2, 0}, {5, 8, 4}, {6, 8, 6}, {7, 8, 6}, {8, 8, 0}, {0, 1, 0}, {126, 128, 126},
                 {0xFFFFFFFE, 8, 0}};
    for (const auto& c : cases) EXPECT_EQ(effectiveChannelBase(c.requested, c.total), c.base) << c.requested << "/" << c.total;
}

TEST(ChannelPlacement, LeftAndRightReachTheirChannelsAndEverythingElseIsSilent) {
    const float stereo[] = {0.1f, -0.1f, 0.2f, -0.2f};
    {
        // Channels are numbered across the buffers, so with two mono buffers left goes to the
        // first and right to the second; the second frame holds 0.2 and -0.2.
        Buffers twoMono({1, 1}, 2);
        placeStereo(*twoMono.list, stereo, 2, 0);
        EXPECT_FLOAT_EQ(twoMono.at(0, 1, 0), 0.2f);
        EXPECT_FLOAT_EQ(twoMono.at(1, 1, 0), -0.2f);
    }
    {
        Buffers eight({8}, 2);
        placeStereo(*eight.list, stereo, 2, 6);
        // The six channels before the pair must be written as zeros, not merely left out.
        for (std::uint32_t ch = 0; ch < 6; ++ch) EXPECT_EQ(eight.at(0, 0, ch), 0.0f) << ch;
        EXPECT_FLOAT_EQ(eight.at(0, 0, 6), 0.1f);
        EXPECT_FLOAT_EQ(eight.at(0, 1, 7), -0.2f);
    }
    {
        Buffers split({2, 4}, 2);  // the pair straddles the two buffers
        // The base works out to 0 here, so both samples go into the first buffer and the four
        // channels of the second have to be silenced.
        placeStereo(*split.list, stereo, 2, 1 & ~1u);
        EXPECT_FLOAT_EQ(split.at(0, 0, 0), 0.1f);
        EXPECT_FLOAT_EQ(split.at(0, 0, 1), -0.1f);
        for (std::uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(split.at(1, 0, ch), 0.0f);
    }
}

TEST(ChannelPlacement, ABufferSmallerThanTheRenderGetsWhatFitsAndANullBufferIsSkipped) {
    const float stereo[] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    Buffers b({1, 1}, 3);
    // Only the declared byte size shrinks; the storage behind it still has three samples, so the
    // third can be inspected for its fill value of 9.
    b.list->mBuffers[0].mDataByteSize = 4 * 2;  // room for 2 frames only
    b.list->mBuffers[1].mData = nullptr;
    placeStereo(*b.list, stereo, 3, 0);
    EXPECT_FLOAT_EQ(b.at(0, 1, 0), 0.2f);
    EXPECT_EQ(b.data[0][2], 9.0f) << "beyond the buffer's byte size nothing is written";
    EXPECT_EQ(b.data[1][0], 9.0f) << "a null buffer is left alone";
}

}  // namespace
