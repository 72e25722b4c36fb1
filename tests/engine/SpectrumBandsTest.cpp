// The spectrum reader against a bands block the test publishes, with a sentinel-filled array
// that shows exactly what was written.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/engine/SpectrumBands.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/engine/support/ScriptedIpc.h"

namespace {

using enginetest::EngineTest;
using enginetest::PluginBands;
using enginetest::PrintTo;

// Lies outside the 0..1 range that the reader clamps to, so a slot it wrote can't be mistaken for
// an untouched one.
constexpr float kSentinel = -7.0f;
// Larger than the twenty bands, so that a copy running past them lands inside the array and shows
// as a lost sentinel.
constexpr std::uint32_t kArraySize = 32;

struct BandsCase {
    const char* label;
    std::uint32_t active;
    std::uint32_t bandCount;
    std::uint32_t capacity;
    std::uint32_t expectedCount;  // 0: the call fails
};

class SpectrumBandsTest : public EngineTest, public ::testing::WithParamInterface<BandsCase> {};

TEST_P(SpectrumBandsTest, CopiesTheSmallestOfCountCapacityAndTwenty) {
    const BandsCase& c = GetParam();
    PluginBands plugin;
    rt::store(plugin.bands().analysisActive, c.active);
    rt::store(plugin.bands().bandCount, c.bandCount);
    // The levels all differ and stay within 0..1 (the twentieth is 0.76), so clamping leaves them
    // alone and a shifted copy is noticed.
    for (std::uint32_t i = 0; i < kRTFFTBandCount; ++i) rt::store(plugin.bands().bandLevels[i], 0.04f * static_cast<float>(i));

    std::vector<float> levels(kArraySize, kSentinel);
    // Neither an expected count nor 0, so a failing call has to write the 0 itself.
    std::uint32_t count = 99;
    const bool copied = QuorraToneRTReadSpectrumBands(levels.data(), c.capacity, &count);

    EXPECT_EQ(copied, c.expectedCount != 0);
    EXPECT_EQ(count, c.expectedCount);
    for (std::uint32_t i = 0; i < kArraySize; ++i) {
        // With 25 bands published and room for 32, slots 0 to 19 hold levels and slots 20 to 31
        // keep the sentinel.
        const float want = i < c.expectedCount ? 0.04f * static_cast<float>(i) : kSentinel;
        EXPECT_EQ(levels[i], want) << "level " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpectrumBandsTest,
                         ::testing::Values(BandsCase{"AllTwenty", 1, 20, 20, 20},
                                           BandsCase{"CapacityOfEight", 1, 20, 8, 8},
                                           BandsCase{"FewerBandsThanCapacity", 1, 12, 32, 12},
                                           BandsCase{"CountAboveTwentyIsCapped", 1, 25, 32, 20},
                                           BandsCase{"AbsurdCountIsCapped", 1, 0xFFFFFFFFu, 32, 20},
                                           BandsCase{"AnalysisInactive", 0, 20, 20, 0},
                                           BandsCase{"NoBands", 1, 0, 20, 0},
                                           BandsCase{"NoCapacity", 1, 20, 0, 0}),
                         enginetest::ByLabel{});

TEST_F(EngineTest, BandLevelsAreClampedAndNonFiniteReadsAsZero) {
    PluginBands plugin;
    rt::store(plugin.bands().analysisActive, 1u);
    rt::store(plugin.bands().bandCount, 6u);
    // Infinity has to read as 0 and not as 1, so clamping alone is not enough: it would turn
    // positive infinity into full scale.
    const float published[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -0.5f, 1.5f, 0.75f};
    for (std::uint32_t i = 0; i < 6; ++i) rt::store(plugin.bands().bandLevels[i], published[i]);

    float levels[6];
    // A null count pointer is accepted. The ASSERT keeps the uninitialised array from being read
    // after a failed call.
    ASSERT_TRUE(QuorraToneRTReadSpectrumBands(levels, 6, nullptr));
    const float expected[] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.75f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(levels[i], expected[i]) << "band " << i;
}

struct UnreadableCase {
    const char* label;
    std::size_t blockSize;  // 0: no block
    bool otherUser;
    bool nullArray;
};

class UnreadableBandsTest : public EngineTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableBandsTest, FailsWithACountOfZeroAndTouchesNothing) {
    const UnreadableCase& c = GetParam();
    std::unique_ptr<PluginBands> plugin;
    if (c.blockSize != 0) {
        plugin = std::make_unique<PluginBands>(c.blockSize);
        // The block announces twenty active bands, so a refusal must come from its size, its owner
        // or the null array and not from empty content.
        rt::store(plugin->bands().analysisActive, 1u);
        rt::store(plugin->bands().bandCount, 20u);
    }
    enginetest::ScriptedIpc& calls = scriptedIpc();
    calls.actAsOtherUser = c.otherUser;

    std::vector<float> levels(kArraySize, kSentinel);
    std::uint32_t count = 99;
    EXPECT_FALSE(QuorraToneRTReadSpectrumBands(c.nullArray ? nullptr : levels.data(), kArraySize, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(levels, std::vector<float>(kArraySize, kSentinel));
    // A refused read must not leave a mapping behind, so the scripted layer has none on record at
    // the end.
    EXPECT_TRUE(calls.mappings.empty());
}

// The short block lacks just four bytes, and the null array comes with a full block of the same
// user, so each row has a single reason to fail.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableBandsTest,
                         ::testing::Values(UnreadableCase{"NoBlock", 0, false, false},
                                           UnreadableCase{"ShortBlock", kRTFFTBandsSize - 4, false, false},
                                           UnreadableCase{"OtherUsersBlock", kRTFFTBandsSize, true, false},
                                           UnreadableCase{"NullArray", kRTFFTBandsSize, false, true}),
                         enginetest::ByLabel{});

}  // namespace
