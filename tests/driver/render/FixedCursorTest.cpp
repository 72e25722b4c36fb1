// The fixed cursor's two decisions: which push record frame a host time falls on, and whether
// the cursor continues, jumps or gives way to the payload reader.

#include <gtest/gtest.h>

#include "driver/router/render/CursorPlacement.h"
#include "driver/router/render/PushRecordSearch.h"

namespace {

using namespace driver::router;

// Builds push records by hand and checks the position arithmetic on them, with no audio or device
// involved. A frame's host time is its record's cycle host time plus 500 ticks for every sample
// between the cycle sample time and the timestamp. The first tests turn a host time into a
// position through the records; the later ones feed such a position to placeCursor as its timeline
// input, next to the end of the last copy, the floor and the write position. Inputs are rebuilt
// for each table row, so no row depends on an earlier one.
constexpr double kT = 500.0;  // ticks per frame

// The records are brace-initialised by position, so the member order is part of every table below.
// timed comes last with a default, which lets a row leave it out unless it wants a record without
// cycle timing.
struct Rec {
    std::uint64_t start, end;
    std::uint64_t cycleHost;
    double timestamp, cycleSample;
    bool timed = true;
};

// Fills the slots from index 0 in list order and leaves the others as the fifo constructed them.
// The list must not be longer than the fifo's record array, as the index is not checked.
void fill(RouterFifo& fifo, std::initializer_list<Rec> recs) {
    std::size_t i = 0;
    for (const Rec& r : recs) {
        PushRecord& p = fifo.pushRecords[i++];
        p.startPos = r.start;
        p.cycleHostTime = r.cycleHost;
        p.timestamp = r.timestamp;
        p.cycleSampleTime = r.cycleSample;
        p.timestampValid = true;
        p.cycleTimingValid = r.timed;
        p.endPos = r.end;
    }
}

TEST(TimelinePosition, FindsTheFrameAHostTimeFallsOn) {
    // Record A: positions 1000..1512, first frame presented at 1e6 + 500 * (100 - 36) ticks.
    const Rec a{1000, 1512, 1'000'000, 100.0, 36.0};
    const double firstA = 1'000'000 + kT * 64;
    // Its first frame falls at 1,256,000 + 500 * 64 = 1,288,000, exactly 512 frames after firstA,
    // so the two records join without a gap. A target 600 frames after firstA is thus frame 88 of
    // this record: 1512 + 88 = 1600.
    const Rec b{1512, 2024, 1'256'000, 612.0, 548.0};  // continues A's timeline
    struct Case {
        const char* what;
        std::initializer_list<Rec> recs;
        // write is an exclusive upper bound: frame 300 of A would be 1300, which a write position
        // of 1200 rules out. window limits how far back a record may start: A starts 512 behind
        // 1512, too far for a window of 400.
        std::uint64_t write, window;
        double target;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"first frame of a record", {a}, 1512, 4096, firstA, 1000},
        {"inside a record, fractions round down", {a}, 1512, 4096, firstA + kT * 10.7, 1010},
        {"older than every record", {a, b}, 2024, 4096, firstA - kT, std::nullopt},
        {"past the end of the newest record", {a, b}, 2024, 4096, firstA + kT * 1024, std::nullopt},
        {"the next record on the same timeline", {a, b}, 2024, 4096, firstA + kT * 600, 1600},
        {"the largest of two candidates wins", {a, {1512, 2024, 1'000'000, 100.0, 36.0}}, 2024, 4096, firstA + kT * 10,
         1522},
        {"at or beyond the write position", {a}, 1200, 4096, firstA + kT * 300, std::nullopt},
        {"a record outside the window", {a}, 1512, 400, firstA, std::nullopt},
        {"a record without cycle timing", {{1000, 1512, 1'000'000, 100.0, 36.0, false}}, 1512, 4096, firstA,
         std::nullopt},
    };
    for (const auto& c : cases) {
        RouterFifo fifo;
        fill(fifo, c.recs);
        EXPECT_EQ(timelinePosition(fifo, c.write, c.window, c.target, kT), c.expected) << c.what;
    }
}

TEST(TimelinePosition, TheNewestRecordForAStartNeedsTimingAndProximity) {
    RouterFifo fifo;
    fill(fifo, {{0, 512, 1, 0, 0}, {512, 1024, 2, 0, 0}, {1024, 1536, 3, 0, 0, false}});
    // The distance is measured from the record's start and the limit is inclusive: 1536 - 512 =
    // 1024 still fits a window of 1024.
    EXPECT_EQ(newestTimedRecordStart(fifo, 1536, 1024), 512u) << "the untimed newest does not count";
    EXPECT_EQ(newestTimedRecordStart(fifo, 1536, 1000), std::nullopt) << "512 is 1024 behind";
    EXPECT_EQ(newestTimedRecordStart(fifo, 512, 1024), 0u) << "a start must lie below the write position";
}

TEST(CursorPlacement, ContinuesJumpsOrGivesWay) {
    struct Case {
        const char* what;
        bool timelineOnly;
        // The timeline's answer, empty when no record covers the host time. Outside timeline-only
        // mode it overrides the last end only when the two differ by more than a period: 5512
        // against 5000 continues, 5513 jumps.
        std::optional<std::uint64_t> q;
        bool lastEndValid;
        // A last end below floor can't be continued, so the cursor moves up to the floor. With no
        // timeline and the last end too far behind, it restarts one period below write: 9500 - 512
        // = 8988.
        std::uint64_t lastEnd, floor, write;
        bool found;
        std::uint64_t position;
        // True when the cursor leaves an earlier end for another position. A first placement has
        // no earlier end and so is no jump, and the timeline-only rows report none either.
        bool jumped;
    } cases[] = {
        {"continues where the last copy ended", false, 5000, true, 5000, 5000, 6000, true, 5000, false},
        {"continues while the timeline is within a period", false, 5512, true, 5000, 5000, 6000, true, 5000, false},
        {"continues without a timeline", false, std::nullopt, true, 5000, 5000, 6000, true, 5000, false},
        {"jumps when the timeline disagrees", false, 5513, true, 5000, 5000, 6000, true, 5513, true},
        {"jumps when the end is too far behind", false, 9000, true, 5000, 5000, 9500, true, 9000, true},
        {"an end below the floor was dropped", false, std::nullopt, true, 5000, 5600, 6000, true, 5600, true},
        {"lost without a timeline: one period behind", false, std::nullopt, true, 5000, 5000, 9500, true, 8988, true},
        {"lost at the write head: nothing plays again", false, std::nullopt, true, 6000, 5000, 6000, true, 6000, false},
        {"never below the floor", false, 4000, true, 3000, 4200, 6000, true, 4200, true},
        {"first time with a timeline", false, 5000, false, 0, 4000, 6000, true, 5000, false},
        {"first time without a timeline: payload reader", false, std::nullopt, false, 0, 4000, 6000, false, 0, false},
        {"timeline only follows the timeline", true, 5513, true, 5000, 5000, 6000, true, 5513, false},
        {"timeline only without one plays nothing", true, std::nullopt, true, 5000, 5000, 6000, false, 0, false},
    };
    for (const auto& c : cases) {
        CursorPlacementInput in;
        in.timelineOnly = c.timelineOnly;
        in.timeline = c.q;
        in.lastEndValid = c.lastEndValid;
        in.lastEnd = c.lastEnd;
        in.floor = c.floor;
        in.write = c.write;
        in.period = 512;
        // The last end may trail the write position by this much: 9500 - 5000 = 4500 exceeds it
        // and forces a new position, while 6000 - 5000 = 1000 does not.
        in.continuityWindow = 2048;
        const CursorPlacement p = placeCursor(in);
        EXPECT_EQ(p.found, c.found) << c.what;
        // A row that finds nothing promises no position, so the value is left unchecked there.
        if (c.found) {
            EXPECT_EQ(p.position, c.position) << c.what;
        }
        EXPECT_EQ(p.jumped, c.jumped) << c.what;
    }
}

TEST(CursorPlacement, TheStartPositionIsUsedOnceEvenBelowTheFloor) {
    CursorPlacementInput in;
    in.pendingStartValid = true;
    in.pendingStart = 1024;
    // The floor lies 504 frames above the pending start, so an ordinary placement would be raised
    // to 1528; the start position has to win over that clamp.
    in.floor = 1528;
    in.write = 1536;
    in.period = 512;
    const CursorPlacement p = placeCursor(in);
    EXPECT_TRUE(p.fromStart);
    EXPECT_EQ(p.position, 1024u);
    in.pendingStart = 1536;
    EXPECT_FALSE(placeCursor(in).fromStart) << "a start at the write position is no start";
}

}  // namespace
