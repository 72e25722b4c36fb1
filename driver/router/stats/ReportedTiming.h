#pragma once
// The latency and safety offset the virtual device reports, from the real output's values and
// the application's choices (mirror, override, signed offset). Every input comes from the shared
// block or a device and is clamped here; sums are done in 64 bits.

#include <cstdint>

namespace driver::router {

struct ReportedTimingInputs {
    bool mirror = false;
    std::uint32_t overrideEnabled = 0;
    std::uint32_t overrideLatencyFrames = 0;
    std::uint32_t overrideSafetyFrames = 0;
    std::uint32_t offsetMode = 0;         // 1: use offsetFrames; anything else: automatic
    std::int32_t offsetFrames = 0;
    std::uint32_t callbackFrames = 0;     // automatic offset, when known
    std::uint32_t outputBufferFrames = 0;  // automatic offset otherwise
    std::uint32_t hardwareLatency = 0;
    std::uint32_t hardwareSafety = 0;
};

struct ReportedTiming {
    std::uint32_t modeEffective;
    std::int32_t resolvedOffset;
    std::uint32_t latency;
    std::uint32_t safety;
};

ReportedTiming computeReportedTiming(const ReportedTimingInputs& in);

}  // namespace driver::router
