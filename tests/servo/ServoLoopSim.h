#pragma once
// The servo in closed loop, on a manual clock, exactly reproducible for a seed:
// - a real device whose sample clock runs at nominal x (1 + ppm): a callback per buffer that wakes
//   late by a seeded jitter (as the simulated sound cards do) and reads its buffer from the FIFO;
//   its output time stamp, exact or with seeded noise on the host time, goes to the servo as the
//   render hands it over (every fourth callback by default);
// - the virtual device: the kit's zero time stamps come from a timeline of whole periods on real
//   host time (a second of frames, as the device sets it), the servo replaces their host times,
//   and the server places its cycles on the line through the latest two stamps, as the audio
//   server stand-in does; each cycle runs the zero-time-stamp query and pushes its buffer.
// Events run in time order, so an hour of audio takes a fraction of a second.
//
// The FIFO is counted, not filled: the reader starts once a push and a read are queued, a read
// that finds less than its buffer is an underflow (the reader then waits to be primed again), a
// push beyond the capacity drops what does not fit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "driver/servo/SyncController.h"
#include "driver/servo/ZeroTimeStampFeed.h"
#include "platform/clock/Clock.h"
#include "protocol/SeqPair.h"
#include "tests/servo/ServoBlock.h"

namespace servotest {

struct ServoLoopConfig {
    double ppm = 0;
    double rate = 48000;
    std::uint32_t realBufferFrames = 256;
    std::uint32_t virtualBufferFrames = 512;
    std::uint32_t pairEveryCallbacks = 4;
    double wakeJitterMicros = 0;          // wake-ups come up to this late
    double stampJitterMicros = 0;         // uniform +- on the reported host time
    double virtualStartSeconds = 0.0037;  // where the virtual device starts against the real one
    std::uint32_t seed = 1;
    std::uint32_t zeroStampPeriodFrames = 48000;
};

class ServoLoopSim {
public:
    static constexpr long long kFifoCapacityFrames = 16384;

    explicit ServoLoopSim(ServoLoopConfig c)
        : config_(c), clock_(platform::ManualClock::kDefaultTimebase, 0), scoped_(clock_), rng_(c.seed) {
        initialiseServoBlock(stats_);
        rt::store(stats_.outputBufferFrames, c.realBufferFrames);
        rt::store(stats_.virtualBufferFrames, c.virtualBufferFrames);
        rt::store(stats_.observedVirtualIOBufferFrames, c.virtualBufferFrames);
        servo_ = std::make_unique<driver::servo::SyncController>();
        const platform::Timebase tb = clock_.timebase();
        ticksPerSecond_ = 1e9 * tb.denom / tb.numer;
        nominalTicksPerFrame_ = ticksPerSecond_ / c.rate;
        ticksPerFrame_ = nominalTicksPerFrame_;
        realStartSeconds_ = 1.0;
        boundarySeconds_ = realStartSeconds_ + realPeriodSeconds();
        nextRealSeconds_ = boundarySeconds_;
        kitStartSeconds_ = realStartSeconds_ + c.virtualStartSeconds;
        nextVirtualSeconds_ = kitStartSeconds_;
    }

    double trueRatio() const { return 1.0 + config_.ppm * 1e-6; }
    double now() const { return nowSeconds_; }
    RTDirectStats& stats() { return stats_; }
    driver::servo::SyncController& servo() { return *servo_; }

    long long fifoFill() const { return fill_; }
    std::uint64_t underflows() const { return underflows_; }
    std::uint64_t droppedFrames() const { return droppedFrames_; }
    // Of the latest query: the stamp the server was given (the kit's sample time, the servo's host
    // time), and that host time minus the kit's own, in seconds.
    double stampSampleTime() const { return stampSample_; }
    std::uint64_t stampHostTime() const { return stampHost_; }
    double reportedHostOffsetSeconds() const { return hostOffsetSeconds_; }

    void setPpm(double ppm) {
        // The real device's position carries on from where it is.
        realStartSeconds_ = boundarySeconds_ - static_cast<double>(realCycles_ + 1) * config_.realBufferFrames /
                                                   (config_.rate * (1 + ppm * 1e-6));
        config_.ppm = ppm;
    }

    // Runs the next event; returns true when it was a virtual query.
    bool step() {
        if (nextRealSeconds_ <= nextVirtualSeconds_) {
            realCallback();
            return false;
        }
        virtualCycle();
        return true;
    }

private:
    void realCallback() {
        advanceTo(nextRealSeconds_);
        ++realCycles_;
        if (realCycles_ % config_.pairEveryCallbacks == 0) {
            const double noise = config_.stampJitterMicros * 1e-6 * (config_.stampJitterMicros > 0 ? noise_(rng_) : 0.0);
            const auto host = static_cast<std::uint64_t>(std::llround((boundarySeconds_ + noise) * ticksPerSecond_));
            rt::publishTimingPair(stats_, host, static_cast<std::uint64_t>(realCycles_) * config_.realBufferFrames);
        }
        const long long frames = config_.realBufferFrames;
        if (!primed_ && fill_ >= config_.virtualBufferFrames + frames) primed_ = true;
        if (primed_) {
            if (fill_ < frames) {
                ++underflows_;
                fill_ = 0;
                primed_ = false;
            } else {
                fill_ -= frames;
            }
        }
        boundarySeconds_ = realStartSeconds_ + static_cast<double>(realCycles_ + 1) * realPeriodSeconds();
        const double late = config_.wakeJitterMicros * 1e-6 * (config_.wakeJitterMicros > 0 ? lateness_(rng_) : 0.0);
        nextRealSeconds_ = std::max(boundarySeconds_ + late, nowSeconds_);
    }

    void virtualCycle() {
        advanceTo(nextVirtualSeconds_);
        feed_.run(*servo_, stats_, config_.rate);
        // The kit's latest stamp by real time.
        const double period = config_.zeroStampPeriodFrames != 0 ? config_.zeroStampPeriodFrames
                                                                 : config_.virtualBufferFrames;
        const double periodSeconds = period / config_.rate;
        const double periods = std::floor((nowSeconds_ - kitStartSeconds_) / periodSeconds + 1e-9);
        const double zeroSample = std::max(periods, 0.0) * period;
        const double kitSeconds = kitStartSeconds_ + std::max(periods, 0.0) * periodSeconds;
        const auto kitHost = static_cast<std::uint64_t>(std::llround(kitSeconds * ticksPerSecond_));
        const std::uint64_t host = servo_->GetSmoothedHostTime(zeroSample, kitHost, config_.rate);
        stampSample_ = zeroSample;
        stampHost_ = host;
        hostOffsetSeconds_ = (static_cast<double>(host) - static_cast<double>(kitHost)) / ticksPerSecond_;
        if (virtualCycles_ == 0) {
            zeroSample_ = zeroSample;
            zeroHost_ = host;
            position_ = zeroSample;
        } else if (zeroSample > zeroSample_ && host > zeroHost_) {
            const double pace = static_cast<double>(host - zeroHost_) / (zeroSample - zeroSample_);
            if (pace > nominalTicksPerFrame_ * 0.5 && pace < nominalTicksPerFrame_ * 2) ticksPerFrame_ = pace;
            zeroSample_ = zeroSample;
            zeroHost_ = host;
        }
        ++virtualCycles_;
        fill_ += config_.virtualBufferFrames;
        if (fill_ > kFifoCapacityFrames) {
            droppedFrames_ += static_cast<std::uint64_t>(fill_ - kFifoCapacityFrames);
            fill_ = kFifoCapacityFrames;
        }
        position_ += config_.virtualBufferFrames;
        const double due = static_cast<double>(zeroHost_) + (position_ - zeroSample_) * ticksPerFrame_;
        nextVirtualSeconds_ = std::max(due / ticksPerSecond_, nowSeconds_);
    }

    double realPeriodSeconds() const { return config_.realBufferFrames / (config_.rate * trueRatio()); }
    void advanceTo(double seconds) {
        nowSeconds_ = seconds;
        clock_.setNanos(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    }

    ServoLoopConfig config_;
    platform::ManualClock clock_;
    platform::ScopedClock scoped_;
    RTDirectStats stats_{};
    std::unique_ptr<driver::servo::SyncController> servo_;
    driver::servo::ZeroTimeStampFeed feed_;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> noise_{-1.0, 1.0};
    std::uniform_real_distribution<double> lateness_{0.0, 1.0};
    double ticksPerSecond_ = 0;
    double nominalTicksPerFrame_ = 0;
    double realStartSeconds_ = 0;
    double kitStartSeconds_ = 0;
    double nowSeconds_ = 0;
    double boundarySeconds_ = 0;  // of the real device's next callback
    double nextRealSeconds_ = 0;  // when it wakes
    double nextVirtualSeconds_ = 0;
    std::int64_t realCycles_ = 0;
    std::int64_t virtualCycles_ = 0;

    // The server's line through the latest stamp.
    double zeroSample_ = 0;
    std::uint64_t zeroHost_ = 0;
    double ticksPerFrame_ = 0;
    double position_ = 0;
    double stampSample_ = 0;
    std::uint64_t stampHost_ = 0;
    double hostOffsetSeconds_ = 0;

    long long fill_ = 0;
    bool primed_ = false;
    std::uint64_t underflows_ = 0;
    std::uint64_t droppedFrames_ = 0;
};

}  // namespace servotest
