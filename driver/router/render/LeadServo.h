#pragma once
// The lead servo: a slow integrator that steers `leadFrames` (0..1.5) from the read-path timing
// window's average against the latency strategy. Its output is published only.

namespace driver::router {

struct LeadServoState {
    double integral = 0.0;
    double frames = 0.0;
};

struct LeadServoInput {
    bool windowValid = false;
    double rate = 0.0;          // output rate, Hz
    double measure = 0.0;       // window average, frames
    double latencyStrategy = 0.0;
    bool hardMissRose = false;  // the hard-miss count grew since the previous callback
};

void stepLeadServo(LeadServoState& state, const LeadServoInput& in);

}  // namespace driver::router
