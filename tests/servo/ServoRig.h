#pragma once
// A servo on a manual clock with a block, driven one zero-time-stamp query at a time. Each query
// can carry a reference placed so that the virtual clock stands a chosen number of frames ahead
// of the phase target (`kTarget`, the latency strategy of the block), which makes the phase the
// servo measures an input of the test.

#include <cmath>
#include <cstdint>
#include <memory>

#include "driver/servo/SyncController.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "tests/servo/ServoBlock.h"

namespace servotest {

class ServoRig {
public:
    static constexpr double kRate = 48000;
    static constexpr double kBuffer = 512;
    static constexpr double kTarget = 8;  // latencyStrategy of the block

    explicit ServoRig(platform::Timebase tb = platform::ManualClock::kDefaultTimebase)
        : clock(tb), scoped(clock) {
        initialiseServoBlock(stats);
        servo = std::make_unique<driver::servo::SyncController>();
        ticksPerFrame = 1e9 * tb.denom / tb.numer / kRate;
        // Anchor the virtual timeline (PLL is still off, so this passes the kit's time through).
        servo->GetSmoothedHostTime(virtualSample, kitHost(), kRate);
    }

    // One query with a fresh reference at which the virtual clock's position within the real
    // buffer is kTarget + aheadOfTarget frames (the phase the servo sees is that, modulo the
    // buffer).
    void reference(double aheadOfTarget) {
        realSample += kBuffer;
        const double ahead = kTarget + aheadOfTarget;
        const double sampleAnchor = servo->timeline().sampleAnchor();
        // The virtual clock's frames since its stamp pass at the servo's output ratio.
        const double ratio = servo->outputRatio();
        const double ticks = (realSample - sampleAnchor + ahead + kPhaseCycles * kBuffer) * ticksPerFrame / ratio;
        const auto refHost =
            static_cast<std::uint64_t>(static_cast<double>(servo->LastSmoothedHostTime()) + std::round(ticks));
        query(refHost, realSample);
    }

    void references(int count, double aheadOfTarget) {
        for (int i = 0; i < count; ++i) reference(aheadOfTarget);
    }

    // One query with the given reference (0, 0: none), then the host time of the next cycle.
    std::uint64_t query(std::uint64_t refHost, double refSample, std::uint32_t idle = 0) {
        clock.advanceNanos(static_cast<std::int64_t>(kBuffer / kRate * 1e9));
        servo->Update(&stats, kRate, refHost, refSample, idle);
        if (idle != 0) servo->HandleIdle(&stats, idle);
        virtualSample += kBuffer;
        return servo->GetSmoothedHostTime(virtualSample, kitHost(), kRate);
    }

    std::uint64_t kitHost() const { return 5'000'000 + static_cast<std::uint64_t>(virtualSample * ticksPerFrame); }
    double relativePhaseError() const { return rt::load(stats.relativePhaseError); }

    platform::ManualClock clock;
    platform::ScopedClock scoped;
    RTDirectStats stats{};
    std::unique_ptr<driver::servo::SyncController> servo;
    double ticksPerFrame = 0;
    double virtualSample = 0;
    double realSample = 1'000'000;

private:
    // The two devices have been running for different lengths of time: whole buffers apart.
    static constexpr double kPhaseCycles = 37;
};

}  // namespace servotest
