#pragma once
// What the virtual device tells its output handler at the start of each write-mix operation, on
// the server's IO thread. The output handler implements it next to aspl::IORequestHandler.
// Both calls are real-time: no lock, no allocation, no log.

#include <cstdint>

namespace driver::device {

class OutputTimingSink {
public:
    virtual ~OutputTimingSink() = default;

    // The cycle's output time and buffer size, and the fixed virtual block size (0: none). For an
    // invalid cycle the times and the frames are 0.
    virtual void SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                        std::uint32_t fixedBlockFrames, bool valid) = 0;
    // The block's resetGeneration moved: drop what depends on the previous timeline.
    virtual void ResetForDiscontinuity() = 0;
};

}  // namespace driver::device
