#pragma once
// What the virtual device's zero-time-stamp query feeds the servo while the block is mapped:
// with the router idle or asleep an update without reference followed by the idle handling;
// otherwise the real device's timing pair, read under its sequence counter (a torn or busy read
// gives the last good pair, which the servo sees as no new reference).

#include "driver/servo/SyncController.h"
#include "protocol/RTDirectStats.h"
#include "protocol/SeqPair.h"

namespace driver::servo {

class ZeroTimeStampFeed {
public:
    void run(SyncController& servo, RTDirectStats& stats, double nominalRate);

    rt::SeqPairValue lastGoodPair() const { return reader_.lastGood(); }

private:
    rt::SeqPairReader reader_;
};

}  // namespace driver::servo
