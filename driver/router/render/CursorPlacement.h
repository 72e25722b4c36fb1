#pragma once
// Where the fixed cursor reads this callback: the start position the start-up handed over, else
// the end of the previous copy while it agrees with the timeline ("Cap window", "Stock overlap"),
// else the timeline position, else (once lost) one period behind the producer. "Timeline only"
// follows the timeline alone. Nothing but the start position may lie below the read position:
// what lies there was played or dropped.

#include <cstdint>
#include <optional>

namespace DriverDirectOutputRouterInternal {

struct CursorPlacementInput {
    bool timelineOnly = false;
    std::optional<std::uint64_t> timeline;  // Q
    bool pendingStartValid = false;
    std::uint64_t pendingStart = 0;
    bool lastEndValid = false;
    std::uint64_t lastEnd = 0;  // E
    std::uint64_t read = 0, write = 0;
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

}  // namespace DriverDirectOutputRouterInternal
