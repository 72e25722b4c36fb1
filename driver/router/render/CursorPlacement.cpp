#include "driver/router/render/CursorPlacement.h"

#include <algorithm>

namespace DriverDirectOutputRouterInternal {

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
            in.lastEndValid && e >= in.read && e < in.write && in.write - e <= in.continuityWindow;
        const bool agrees = !in.timeline || (*in.timeline > e ? *in.timeline - e : e - *in.timeline) <= in.period;
        if (continuable && agrees) {
            p.found = true;
            p.position = e;
        } else if (in.timeline) {
            p.found = true;
            p.position = *in.timeline;
            p.jumped = in.lastEndValid;
        } else if (in.lastEndValid) {
            p.found = true;
            p.position = in.write > in.period ? in.write - in.period : 0;
            p.jumped = true;
        }
    }
    if (p.found) p.position = std::max(p.position, in.read);
    return p;
}

}  // namespace DriverDirectOutputRouterInternal
