#pragma once
// The buffer servo: steers `bufferServoFrames` (-1.25..4) from the FIFO fill against its target.
// It enters playback only through the reader's window reserve. After a hard miss it may not
// correct downwards for six callbacks.

#include <cstdint>

namespace driver::router {

struct BufferServoState {
    double frames = 0.0;
    double integral = 0.0;
    std::uint32_t hold = 0;  // callbacks left in which negative corrections are barred
};

void stepBufferServo(BufferServoState& state, double fill, double target, bool hardMissRose);

// The reader's window reserve: the servo output on top of the lead and latency strategy (the
// servo alone in phase-only), 1..64, and two frames more while an underflow boost runs.
std::uint32_t windowReserve(double servoFrames, bool phaseOnly, std::uint32_t adaptiveLead, std::uint32_t ls,
                            bool boostActive);

}  // namespace driver::router
