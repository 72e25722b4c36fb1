// The analyzer's band table and its bin ranges, against tables worked out by hand from the band
// edges (ceil of the lower edge, floor of the capped upper edge, the centre bin for a band
// narrower than a bin, nothing above Nyquist).

#include "driver/dsp/BandTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/CaseName.h"

namespace {

using driver::dsp::BinRange;
using driver::dsp::kBandCentresHz;
using driver::dsp::kBandEdgesHz;
using driver::dsp::kSpectrumBands;

TEST(BandTable, InnerEdgesAreGeometricMeansAndOuterEdgesMirrorThem) {
    for (std::uint32_t i = 1; i < kSpectrumBands; ++i)
        EXPECT_NEAR(kBandEdgesHz[i] / std::sqrt(kBandCentresHz[i - 1] * kBandCentresHz[i]), 1.0, 1e-6) << "edge " << i;
    EXPECT_NEAR(kBandEdgesHz[0] / (kBandCentresHz[0] * kBandCentresHz[0] / kBandEdgesHz[1]), 1.0, 1e-6);
    EXPECT_NEAR(kBandEdgesHz[20] / (kBandCentresHz[19] * kBandCentresHz[19] / kBandEdgesHz[19]), 1.0, 1e-6);
}

struct RangesCase {
    const char* what;
    double rate;
    std::vector<BinRange> bins;
};

class BinRanges : public ::testing::TestWithParam<RangesCase> {};

TEST_P(BinRanges, MatchTheTableWorkedOutByHand) {
    const RangesCase& c = GetParam();
    const auto table = driver::dsp::binRanges(c.rate);
    ASSERT_EQ(c.bins.size(), table.size());
    for (std::uint32_t i = 0; i < kSpectrumBands; ++i) {
        EXPECT_EQ(table[i].first, c.bins[i].first) << c.what << ": band " << i;
        EXPECT_EQ(table[i].last, c.bins[i].last) << c.what << ": band " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, BinRanges,
    ::testing::Values(
        // Band 0 is bin 1 alone; band 2 (71 to 89 Hz) falls between bins and takes its centre's bin 2;
        // band 13 covers bins 20..23.
        RangesCase{"48000",
                   48000.0,
                   {{1, 1},   {1, 1},   {2, 2},   {2, 2},   {3, 3},   {3, 3},   {4, 4},   {5, 5},    {6, 7},     {8, 9},
                    {10, 11}, {12, 15}, {16, 19}, {20, 23}, {24, 30}, {31, 38}, {39, 53}, {54, 84}, {85, 150}, {151, 301}}},
        // The top band is cut at Nyquist (11025 Hz) and so ends on the last bin.
        RangesCase{"22050",
                   22050.0,
                   {{2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 8},   {9, 10},   {11, 13},   {14, 16},   {17, 20},
                    {21, 26}, {27, 32}, {33, 41}, {42, 51}, {52, 65}, {66, 83}, {84, 116}, {117, 184}, {185, 328}, {329, 511}}},
        // Band 19 starts above Nyquist (4000 Hz): unused.
        RangesCase{"8000",
                   8000.0,
                   {{5, 6},     {7, 9},     {10, 11},   {12, 14},   {15, 18},   {19, 22},   {23, 28},
                    {29, 35},   {36, 45},   {46, 57},   {58, 71},   {72, 90},   {91, 114},  {115, 143},
                    {144, 181}, {182, 228}, {229, 321}, {322, 507}, {508, 511}, {0, 0}}}),
    testsupport::caseName<RangesCase>);

}  // namespace
