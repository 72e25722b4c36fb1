/*
 * Computes where the read position starts behind the write position and how many frames of padding
 * bring the write position onto the push grid. The phase and output offset from waitForFillOffsets
 * are the values writeIsAligned and smallestPadFrames take as phase and minWrite, with
 * padSearchLimit bounding the pad. Nothing here keeps state.
 */
#include "driver/router/render/StartupAlignment.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace driver::router {

SnapOffsets waitForFillOffsets(const ModeRules& rules, std::uint32_t pushFrames, std::uint32_t m,
                               std::uint32_t appliedOutput, std::uint32_t appliedIngress) {
    SnapOffsets s;
    if (!rules.phaseOnly && rules.mode == RouterMode::StockOverlap) {
        s.output = std::min(std::max(pushFrames, 1u), m);
        s.ingress = appliedIngress;
    } else {
        // Phase-only wants a short offset, so an applied value of at least m is replaced as well:
        // with m 512, applied 0 or 512 gives 4, while 100 stays 100.
        if (appliedOutput == 0) s.output = rules.phaseOnly ? std::min(4u, m) : m;
        else if (rules.phaseOnly && m <= appliedOutput) s.output = std::min(m, 4u);
        else s.output = std::min(appliedOutput, m);
        s.ingress = rules.phaseOnly && appliedIngress == 0 ? pushFrames : appliedIngress;
    }
    s.ingressPhase = pushFrames == 0 ? 0 : s.ingress % pushFrames;
    return s;
}

bool writeIsAligned(std::uint64_t write, std::uint32_t pushFrames, std::uint32_t phase, std::uint64_t minWrite) {
    if (write < minWrite) return false;
    return pushFrames == 0 || write % pushFrames == phase;
}

std::uint32_t padSearchLimit(std::uint32_t frames, std::uint32_t pushFrames) {
    // The 64-bit lcm cannot overflow: 512 and 480 give 7680 + 512 = 8192, whereas 512 and 441
    // exceed the cap.
    const std::uint64_t l = std::lcm<std::uint64_t>(std::max(frames, 1u), std::max(pushFrames, 1u)) + frames;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(l, 1, kMaxPadFrames));
}

std::uint32_t smallestPadFrames(std::uint64_t write, std::uint32_t pushFrames, std::uint32_t phase,
                                std::uint64_t minWrite, std::uint32_t limit) {
    // Closed form of the search: the first step onto the phase, then whole periods until the
    // write position reaches minWrite.
    const std::uint64_t period = std::max(pushFrames, 1u);
    const std::uint64_t target = phase % period;
    std::uint64_t k = (target + period - write % period) % period;
    // An aligned position still moves a whole period, since 0 means no pad was found.
    if (k == 0) k = period;
    // Rounds up to whole periods to keep the phase: write 1000, period 480, phase 0 gives k 440,
    // and minWrite 2000 raises it to 1400.
    if (write + k < minWrite) k += (minWrite - write - k + period - 1) / period * period;
    return k <= limit ? static_cast<std::uint32_t>(k) : 0;
}

std::uint32_t lockHoldMs(bool hasBlock, std::uint32_t request) {
    if (!hasBlock || request == 0) return 500;
    return std::clamp<std::uint32_t>(request, 50, 6000);
}

std::uint32_t lockHoldCallbacks(float nominalRateHz, std::uint32_t holdMs, std::uint32_t frames) {
    const double rate = std::isfinite(nominalRateHz) && nominalRateHz > 1000.0f ? nominalRateHz : 48000.0;
    const double callbacks = std::ceil(rate * holdMs / 1000.0 / std::max(frames, 1u));
    return static_cast<std::uint32_t>(std::clamp(callbacks, 1.0, 1e9));
}

}  // namespace driver::router
