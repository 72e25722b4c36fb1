/*
 * A proportional-integral step turns the fill error into a slowly moving frame offset, and
 * windowReserve turns that offset into whole frames. A fill above target pushes the offset down,
 * one below it pushes it up.
 */
#include "driver/router/render/BufferServo.h"

#include <algorithm>
#include <cmath>

namespace driver::router {

void stepBufferServo(BufferServoState& state, double fill, double target, bool hardMissRose) {
    const double e = fill - target;

    bool negativesAllowed = true;
    // The miss callback and the next five bar negative values; the sixth decrement reaches 0 and
    // allows them again.
    if (hardMissRose) {
        state.hold = std::max<std::uint32_t>(state.hold, 6);
        negativesAllowed = false;
    } else if (state.hold > 0) {
        --state.hold;
        negativesAllowed = state.hold == 0;
    }

    state.integral = std::fabs(e) <= 0.25 ? state.integral * 0.98 : std::clamp(state.integral - e, -128.0, 128.0);
    double v = 0.0045 * state.integral - 0.055 * e;
    if (v <= 0.0 && !negativesAllowed) v = 0.0;
    v = std::clamp(v, -1.25, 4.0);
    state.frames = std::clamp(state.frames + std::clamp(v - state.frames, -0.1, 0.1), -1.25, 4.0);
}

std::uint32_t windowReserve(double servoFrames, bool phaseOnly, std::uint32_t adaptiveLead, std::uint32_t ls,
                            bool boostActive) {
    const double base = phaseOnly ? 0.0 : static_cast<double>(adaptiveLead) + ls;
    const double raw = std::trunc(servoFrames + base);
    std::uint32_t r = static_cast<std::uint32_t>(std::clamp(raw, 1.0, 64.0));
    // Capping at 62 first keeps the boosted reserve within 64.
    if (boostActive) r = std::min<std::uint32_t>(r, 62) + 2;
    return r;
}

}  // namespace driver::router
