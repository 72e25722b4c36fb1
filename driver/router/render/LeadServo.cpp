#include "driver/router/render/LeadServo.h"

#include <algorithm>
#include <cmath>

namespace driver::router {

void stepLeadServo(LeadServoState& state, const LeadServoInput& in) {
    if (!in.windowValid) {
        state.integral = 0.0;
        return;
    }
    if (!(in.rate > 1.0)) return;

    // Error outside a dead band of 23 us around the latency strategy.
    const double deadband = in.rate * 0.023 / 1000.0;
    const double upper = in.latencyStrategy + deadband;
    const double lower = std::max(in.latencyStrategy - deadband, 0.0);
    double e = 0.0;
    if (in.measure > upper) e = in.measure - upper;
    else if (in.measure < lower) e = in.measure - lower;

    const bool inBand = std::fabs(e) <= 1e-6;
    state.integral = inBand ? state.integral * 0.98 : std::clamp(state.integral + e, -64.0, 64.0);
    double candidate = inBand ? 0.0 : state.frames + 0.003 * state.integral + 0.08 * e;
    // After a hard miss the lead may not fall.
    if (in.hardMissRose && candidate < state.frames) candidate = state.frames;
    candidate = std::clamp(candidate, 0.0, 1.5);
    state.frames = std::clamp(state.frames + std::clamp(candidate - state.frames, -0.02, 0.02), 0.0, 1.5);
}

}  // namespace driver::router
