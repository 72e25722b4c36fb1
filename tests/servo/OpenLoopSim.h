#pragma once
// A real device whose sample clock runs at nominal x (1 + ppm), publishing its timing pair at the
// end of every buffer (with optional seeded wake-up jitter on the host time it reports), and the
// virtual device's zero-time-stamp queries, each scheduled at the host time the servo gave the
// previous cycle. Events run in time order on a manual clock, so a minute of audio takes
// milliseconds and a run is exactly reproducible.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "driver/servo/SyncController.h"
#include "driver/servo/ZeroTimeStampFeed.h"
#include "platform/clock/Clock.h"
#include "protocol/SeqPair.h"
#include "tests/servo/ServoBlock.h"

namespace servotest {

struct OpenLoopConfig {
    double ppm = 0;
    double rate = 48000;
    std::uint32_t realBufferFrames = 512;
    std::uint32_t virtualBufferFrames = 512;
    double jitterMicros = 0;  // uniform +- on the reported host time
    double virtualStartSeconds = 0.0037;  // where the virtual device starts against the real one
    std::uint32_t seed = 1;
    // The virtual device's zero time stamps come once per this many frames, as the device's own
    // do (a second of frames); 0: a fresh stamp every cycle.
    std::uint32_t zeroStampPeriodFrames = 0;
};

class OpenLoopSim {
public:
    explicit OpenLoopSim(OpenLoopConfig c)
        : config_(c), clock_(platform::ManualClock::kDefaultTimebase, 0), scoped_(clock_), rng_(c.seed) {
        initialiseServoBlock(stats_);
        rt::store(stats_.outputBufferFrames, c.realBufferFrames);
        rt::store(stats_.virtualBufferFrames, c.virtualBufferFrames);
        rt::store(stats_.observedVirtualIOBufferFrames, c.virtualBufferFrames);
        servo_ = std::make_unique<driver::servo::SyncController>();
        const platform::Timebase tb = clock_.timebase();
        ticksPerSecond_ = 1e9 * tb.denom / tb.numer;
        realStartSeconds_ = 1.0;
        nextRealSeconds_ = realStartSeconds_ + realPeriodSeconds();
        nextVirtualSeconds_ = realStartSeconds_ + c.virtualStartSeconds;
    }

    double trueRatio() const { return 1.0 + config_.ppm * 1e-6; }
    double now() const { return nowSeconds_; }
    RTDirectStats& stats() { return stats_; }
    driver::servo::SyncController& servo() { return *servo_; }
    void setPpm(double ppm) {
        // The real device's position carries on from where it is.
        realStartSeconds_ = nextRealSeconds_ - static_cast<double>(realCycles_ + 1) * config_.realBufferFrames /
                                                   (config_.rate * (1 + ppm * 1e-6));
        config_.ppm = ppm;
    }

    // Runs the next event; returns true when it was a virtual query.
    bool step() {
        if (nextRealSeconds_ <= nextVirtualSeconds_) {
            advanceTo(nextRealSeconds_);
            ++realCycles_;
            const double jitter = config_.jitterMicros > 0 ? jitterDist_(rng_) * config_.jitterMicros * 1e-6 : 0.0;
            const auto host = static_cast<std::uint64_t>(std::llround((nowSeconds_ + jitter) * ticksPerSecond_));
            rt::publishTimingPair(stats_, host, static_cast<std::uint64_t>(realCycles_) * config_.realBufferFrames);
            nextRealSeconds_ = realStartSeconds_ + static_cast<double>(realCycles_ + 1) * realPeriodSeconds();
            return false;
        }
        advanceTo(nextVirtualSeconds_);
        feed_.run(*servo_, stats_, config_.rate);
        const double sample = static_cast<double>(virtualCycles_) * config_.virtualBufferFrames;
        const std::uint32_t period = config_.zeroStampPeriodFrames;
        const double zeroSample = period != 0 ? std::floor(sample / period) * period : sample;
        const auto kitHost = static_cast<std::uint64_t>(std::llround(nowSeconds_ * ticksPerSecond_));
        const std::uint64_t zeroHost = servo_->GetSmoothedHostTime(zeroSample, kitHost, config_.rate);
        ++virtualCycles_;
        // The server places its cycles on the line through the latest stamp at the servo's ratio,
        // and wakes for the next one when that line reaches it.
        const double ratio = servo_->outputRatio();
        const double cycleSeconds =
            static_cast<double>(zeroHost) / ticksPerSecond_ + (sample - zeroSample) / (config_.rate * ratio);
        nextVirtualSeconds_ = cycleSeconds + config_.virtualBufferFrames / (config_.rate * ratio);
        return true;
    }

private:
    double realPeriodSeconds() const { return config_.realBufferFrames / (config_.rate * trueRatio()); }
    void advanceTo(double seconds) {
        nowSeconds_ = seconds;
        clock_.setNanos(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    }

    OpenLoopConfig config_;
    platform::ManualClock clock_;
    platform::ScopedClock scoped_;
    RTDirectStats stats_{};
    std::unique_ptr<driver::servo::SyncController> servo_;
    driver::servo::ZeroTimeStampFeed feed_;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> jitterDist_{-1.0, 1.0};
    double ticksPerSecond_ = 0;
    double realStartSeconds_ = 0;
    double nowSeconds_ = 0;
    double nextRealSeconds_ = 0;
    double nextVirtualSeconds_ = 0;
    std::int64_t realCycles_ = 0;
    std::int64_t virtualCycles_ = 0;
};

}  // namespace servotest
