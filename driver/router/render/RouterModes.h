#pragma once
// The router modes and what each changes in the render.
//
//                      Cap window        Phase-only          Stock overlap      Timeline only
//   latency strategy   LS                0                   LS                 LS
//   start-up           newest push record, else wait-for-fill (phase-only: wait-for-fill only)
//   snap output        one period M      4 (at most M)       min(push, M)       one period M
//   cap window trim    yes               no                  yes                yes
//   buffer target      max(LS, 1)        snap output offset  max(LS, 1)         max(LS, 1)
//   reader             fixed cursor with continuity,          fixed cursor on the timeline,
//                      else payload;  phase-only: payload    else payload
//                      reader with carry prefix

#include <cstdint>

namespace driver::router {

enum class RouterMode : std::uint32_t { CapWindow = 0, PhaseOnly = 1, StockOverlap = 2, TimelineOnly = 3 };

struct ModeRules {
    RouterMode mode = RouterMode::CapWindow;
    bool phaseOnly = false;         // LS 0, wait-for-fill start, payload reader, no cap window
    bool cursorContinuity = false;  // the fixed cursor continues where its last copy ended
    bool cursorTimelineOnly = false;
};

// The block's request when it names a mode (0..3), else the router's own. Mode 0 with the legacy
// phase-only flag, or a non-zero phase-only request, counts as phase-only.
inline ModeRules resolveModeRules(std::uint32_t request, std::uint32_t applied, bool legacyPhaseOnly,
                                  std::uint32_t phaseOnlyRequest) {
    const std::uint32_t m = request <= 3 ? request : (applied <= 3 ? applied : 0);
    ModeRules r;
    r.mode = static_cast<RouterMode>(m);
    r.phaseOnly = r.mode == RouterMode::PhaseOnly || (r.mode == RouterMode::CapWindow && legacyPhaseOnly) ||
                  phaseOnlyRequest != 0;
    r.cursorContinuity = !r.phaseOnly && (r.mode == RouterMode::CapWindow || r.mode == RouterMode::StockOverlap);
    r.cursorTimelineOnly = !r.phaseOnly && r.mode == RouterMode::TimelineOnly;
    return r;
}

}  // namespace driver::router
