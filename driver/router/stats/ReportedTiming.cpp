/*
 * Settles the signed offset first, then picks a base latency and safety from the mirrored or
 * overriding values, and adds the offset to the safety alone.
 */
#include "driver/router/stats/ReportedTiming.h"

#include <algorithm>

namespace driver::router {

ReportedTiming computeReportedTiming(const ReportedTimingInputs& in) {
    ReportedTiming out{};
    out.modeEffective = in.offsetMode > 1 ? 0u : in.offsetMode;
    if (in.offsetMode == 1) {
        out.resolvedOffset = std::clamp(in.offsetFrames, -4096, 4096);
    } else {
        const std::uint32_t automatic = in.callbackFrames != 0 ? in.callbackFrames : in.outputBufferFrames;
        out.resolvedOffset = static_cast<std::int32_t>(std::min<std::uint32_t>(automatic, 4096));
    }
    const bool useOverride = !in.mirror && in.overrideEnabled != 0;
    out.latency = in.mirror ? in.hardwareLatency : (useOverride ? std::min<std::uint32_t>(in.overrideLatencyFrames, 4096) : 0);
    const std::int64_t base =
        in.mirror ? in.hardwareSafety : (useOverride ? std::min<std::uint32_t>(in.overrideSafetyFrames, 4096) : 0);
    // A base of 100 with an offset of -300 sums to -200 and is reported as 0, because the field is
    // unsigned.
    out.safety = static_cast<std::uint32_t>(std::clamp<std::int64_t>(base + out.resolvedOffset, 0, 4096));
    return out;
}

}  // namespace driver::router
