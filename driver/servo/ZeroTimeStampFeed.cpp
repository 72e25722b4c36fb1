/*
 * Makes one servo update per call, either without a reference or with the current timing pair.
 */
#include "driver/servo/ZeroTimeStampFeed.h"

#include "protocol/FieldAccess.h"

namespace driver::servo {

void ZeroTimeStampFeed::run(SyncController& servo, RTDirectStats& stats, double nominalRate) {
    // Loaded once, so the branch and both servo calls act on the same value.
    const std::uint32_t power = rt::load(stats.powerState);
    if (power != 0) {
        servo.Update(&stats, nominalRate, 0, 0, power);
        servo.HandleIdle(&stats, power);
        return;
    }
    rt::TimingPairSource source(stats);
    const rt::SeqPairValue pair = reader_.read(source).value;
    servo.Update(&stats, nominalRate, pair.first, static_cast<double>(pair.second), 0);
}

}  // namespace driver::servo
