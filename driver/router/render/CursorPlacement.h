#pragma once
// Where the fixed cursor reads this callback: the start position the start-up handed over, else
// the end of the previous copy while it agrees with the timeline ("Cap window", "Stock overlap"),
// else the timeline position, else (once lost) one period behind the producer. "Timeline only"
// follows the timeline alone. The cursor may read below the read position (the start's latency
// snap and the cap window move that alone), but never below the floor: what lies there was played
// by the payload reader or dropped on purpose. Only the start position may lie below it.

#include <cstdint>
#include <optional>

namespace driver::router {

struct CursorPlacementInput {
    bool timelineOnly = false;
    std::optional<std::uint64_t> timeline;  // Q
    bool pendingStartValid = false;
    std::uint64_t pendingStart = 0;
    bool lastEndValid = false;
    std::uint64_t lastEnd = 0;  // E
    std::uint64_t floor = 0, write = 0;
    std::uint64_t period = 0;          // max(frames, P)
    std::uint64_t continuityWindow = 0;  // max(4 period, L + 2P + frames)
};

struct CursorPlacement {
    bool found = false;
    std::uint64_t position = 0;
    bool fromStart = false;
    bool jumped = false;  // moved away from E
};

CursorPlacement placeCursor(const CursorPlacementInput& in);

}  // namespace driver::router
