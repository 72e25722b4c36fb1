#pragma once
// The adaptive extra lead of smoothed-follow mode. It watches the render path's arrival, deficit
// and concealment counters in the block: missed arrivals and deficits raise the lead (the render
// reads it as `adaptiveLeadFrames`); a FIFO that stays comfortably filled lets it fall again,
// slowly and only after a hold. Beside it run a small concealment lead and the strict lead that
// follows the arrival pair ratio.

#include <cstdint>

#include "protocol/Contract.h"
#include "protocol/RTDirectStats.h"

namespace driver::servo {

class StrictAdaptiveLead {
public:
    // Mode 0 runs the rules; any other mode (or no block) resets.
    void update(RTDirectStats* stats, std::uint32_t mode);

    // Clears the lead and its state; with a block, takes fresh snapshots of the counters (so the
    // next update sees only what happens from now on) and publishes a lead of 0.
    void reset(RTDirectStats* stats);

    double lead() const { return lead_; }
    double extraLead() const { return extraLead_; }
    double strictLead() const { return strictLead_; }
    double strictTrim() const { return strictTrim_; }
    std::uint32_t quietCount() const { return quiet_; }
    std::uint32_t raiseHold() const { return raiseHold_; }
    std::uint32_t floorHold() const { return floorHold_; }

    static constexpr double kMaxCap = rt::kAutoLeadCapMaxFrames;
    static constexpr std::uint32_t kQuietCallsPerFall = 40;

private:
    struct Counters {
        std::uint64_t checks = 0, hits = 0, splitA = 0, splitB = 0, splitC = 0, pairCount = 0, pairSum = 0,
                      deficit = 0, concealed = 0;
    };
    static Counters read(const RTDirectStats& stats);

    void updateLead(const RTDirectStats& stats, const Counters& d, double cap);
    void updateExtraLead(const Counters& d);
    void updateStrictLead(const Counters& d, double pairRatio, double bShare, std::uint32_t latencyStrategy);

    Counters snapshot_;
    double lead_ = 0;
    std::uint32_t quiet_ = 0;
    std::uint32_t raiseHold_ = 0;
    std::uint32_t floorHold_ = 0;
    double extraLead_ = 0;
    std::uint32_t extraHold_ = 0;
    double strictLead_ = 0;
    double pairAverage_ = 0;
    double averageSum_ = 0;     // accumulated average, within +-64
    double deadBandedSum_ = 0;  // accumulated dead-banded ratio, within +-32
    double strictTrim_ = 0;
};

}  // namespace driver::servo
