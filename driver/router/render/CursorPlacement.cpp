#include "driver/router/render/CursorPlacement.h"

#include <algorithm>

namespace driver::router {

CursorPlacement placeCursor(const CursorPlacementInput& in) {
    CursorPlacement p;
    if (in.pendingStartValid && in.pendingStart < in.write) {
        p.found = p.fromStart = true;
        p.position = in.pendingStart;
        return p;
    }
    if (in.timelineOnly) {
        p.found = in.timeline.has_value();
        p.position = p.found ? *in.timeline : 0;
    } else {
        const std::uint64_t e = in.lastEnd;
        const bool continuable =
            in.lastEndValid && e >= in.floor && e < in.write && in.write - e <= in.continuityWindow;
        const bool agrees = !in.timeline || (*in.timeline > e ? *in.timeline - e : e - *in.timeline) <= in.period;
        if (continuable && agrees) {
            p.found = true;
            p.position = e;
        } else if (in.timeline) {
            p.found = true;
            p.position = *in.timeline;
            p.jumped = in.lastEndValid;
        } else if (in.lastEndValid) {
            // One period behind the producer, but never back over what the cursor played: when
            // the pushes stop, the last one must not play again on every callback.
            p.found = true;
            p.position = std::max(in.write > in.period ? in.write - in.period : 0, std::min(e, in.write));
            p.jumped = p.position != e;
        }
    }
    if (p.found) p.position = std::max(p.position, in.floor);
    return p;
}

}  // namespace driver::router
