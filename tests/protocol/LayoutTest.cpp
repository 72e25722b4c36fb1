// The byte layout itself is checked at compile time (RTDirectStatsLayout.h). These tests pin
// what tiling alone cannot: that no field was folded into a neighbouring unassigned range.

#include "protocol/RTDirectStatsLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using rt::FieldKind;

// True for entries that carry data; reserved and unassigned ranges only fill space in the table.
bool isField(const rt::FieldExtent& f) { return f.kind != FieldKind::Reserved && f.kind != FieldKind::Unassigned; }

TEST(DirectStatsLayout, HoldsEveryNamedFieldAndItsArrays) {
    const auto fields = std::count_if(rt::kDirectStatsLayout.begin(), rt::kDirectStatsLayout.end(), isField);
    // Adding or removing a named field changes this number even when the table still tiles.
    EXPECT_EQ(fields, 339);

    std::map<std::string_view, std::size_t> arrays;
    // An entry counts as an array when its byte size differs from that of one element of its kind.
    // The sizes compared below are therefore in bytes, not elements.
    for (const auto& f : rt::kDirectStatsLayout)
        if (isField(f) && f.size != rt::elementSize(f.kind)) arrays[f.name] = f.size;
    const std::map<std::string_view, std::size_t> expected{
        {"outputTargetName", 128}, {"outputTargetUid", 256}, {"clockSourceName", 64}, {"outputDeviceName", 128},
        {"outputDeviceUid", 256},  {"optimizerEqGainDb", 28}, {"pllTuningParams", 128}};
    EXPECT_EQ(arrays, expected);
}

TEST(DirectStatsLayout, ReservedRangesAreExactlyTheThreeKeptForTheFuture) {
    std::vector<std::pair<std::size_t, std::size_t>> reserved;
    // Ranges are stored with an inclusive last byte, hence the -1: offset 1588 with size 4 gives
    // {1588, 1591}.
    for (const auto& f : rt::kDirectStatsLayout)
        if (f.kind == FieldKind::Reserved) reserved.emplace_back(f.offset, f.offset + f.size - 1);
    const std::vector<std::pair<std::size_t, std::size_t>> expected{{1296, 1355}, {1588, 1591}, {4040, 7071}};
    EXPECT_EQ(reserved, expected);
}

TEST(DirectStatsLayout, TilingCheckRejectsAHoleAndAnOverlap) {
    // The hole leaves bytes 4 to 7 uncovered. The overlap covers them twice yet still ends at 8,
    // the total asked for, so checking only the end would miss it. The exact table covers 0 to 7
    // and 8 to 11, which makes 12.
    constexpr std::array<rt::FieldExtent, 2> hole{{{"a", 0, 4, FieldKind::U32}, {"b", 8, 4, FieldKind::U32}}};
    constexpr std::array<rt::FieldExtent, 2> overlap{{{"a", 0, 8, FieldKind::U64}, {"b", 4, 4, FieldKind::U32}}};
    constexpr std::array<rt::FieldExtent, 2> exact{{{"a", 0, 8, FieldKind::U64}, {"b", 8, 4, FieldKind::U32}}};
    static_assert(!rt::tilesExactly(hole, 12));
    static_assert(!rt::tilesExactly(overlap, 8));
    static_assert(rt::tilesExactly(exact, 12));
    static_assert(!rt::tilesExactly(exact, 16), "a short table must not pass");
    // An 8-byte F64 at offset 4 is not on a multiple of its own size. Like the checks above, this
    // fails the build and not the test run.
    constexpr std::array<rt::FieldExtent, 1> misaligned{{{"a", 4, 8, FieldKind::F64}}};
    static_assert(!rt::naturallyAligned(misaligned));
}

}  // namespace
