/*
 * Turns the growth of the block's counters between two calls into three separate leads. Each
 * update in mode 0 reads the counters, subtracts the snapshot, and hands the differences to
 * updateLead, updateExtraLead and updateStrictLead in turn. Only the first lead is written to the
 * block here; the others are read through the getters. Holds and quiet counts run in calls, not in
 * time, so the pace of every fall depends on how often update is called.
 */
#include "driver/servo/StrictAdaptiveLead.h"

#include <algorithm>
#include <cmath>

#include "driver/servo/ServoMath.h"
#include "protocol/FieldAccess.h"

namespace driver::servo {
namespace {

constexpr double kMissThreshold = 0.0005;  // share of missed arrival checks that counts as missing

// Growth of a monotonic counter since its snapshot; one that went backwards counts from 0.
std::uint64_t grown(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : now; }

}  // namespace

StrictAdaptiveLead::Counters StrictAdaptiveLead::read(const RTDirectStats& s) {
    Counters c;
    c.checks = rt::load(s.sampleArrivalChecks);
    c.hits = rt::load(s.sampleArrivalHits);
    c.splitA = rt::load(s.sampleArrivalSplitA);
    c.splitB = rt::load(s.sampleArrivalSplitB);
    c.splitC = rt::load(s.sampleArrivalSplitC);
    c.pairCount = rt::load(s.sampleArrivalPairCount);
    c.pairSum = rt::load(s.sampleArrivalPairSum);
    c.deficit = rt::load(s.underflowDeficitFramesTotal);
    c.concealed = rt::load(s.concealSamplesTotal);
    return c;
}

void StrictAdaptiveLead::reset(RTDirectStats* stats) {
    *this = StrictAdaptiveLead{};
    if (stats == nullptr) return;
    snapshot_ = read(*stats);
    rt::store(stats->adaptiveLeadFrames, 0u);
}

void StrictAdaptiveLead::update(RTDirectStats* stats, std::uint32_t mode) {
    if (stats == nullptr || mode != 0) {
        reset(stats);
        return;
    }
    RTDirectStats& s = *stats;
    const Counters now = read(s);
    Counters d;
    d.checks = grown(now.checks, snapshot_.checks);
    d.hits = grown(now.hits, snapshot_.hits);
    d.splitA = grown(now.splitA, snapshot_.splitA);
    d.splitB = grown(now.splitB, snapshot_.splitB);
    d.splitC = grown(now.splitC, snapshot_.splitC);
    d.pairCount = grown(now.pairCount, snapshot_.pairCount);
    d.pairSum = grown(now.pairSum, snapshot_.pairSum);
    d.deficit = grown(now.deficit, snapshot_.deficit);
    d.concealed = grown(now.concealed, snapshot_.concealed);
    // Replaced before the cap is looked at, so growth seen while the cap is 0 is not counted again
    // later.
    snapshot_ = now;

    const double splitTotal =
        static_cast<double>(d.splitA) + static_cast<double>(d.splitB) + static_cast<double>(d.splitC);
    const double bShare = splitTotal > 0 ? static_cast<double>(d.splitB) / splitTotal : 0.0;
    const double pairRatio =
        d.pairCount > 0 ? static_cast<double>(d.pairSum) / static_cast<double>(d.pairCount) : 0.0;

    const double cap = std::min<double>(rt::load(s.capAutoLeadMaxFrames), kMaxCap);
    // A cap of 0 switches the lead off at once; the early return leaves the concealment and strict
    // leads as they were.
    if (cap == 0) {
        lead_ = 0;
        quiet_ = raiseHold_ = floorHold_ = 0;
        rt::store(s.adaptiveLeadFrames, 0u);
        return;
    }
    updateLead(s, d, cap);
    rt::store(s.adaptiveLeadFrames, roundToU32(lead_));
    updateExtraLead(d);
    updateStrictLead(d, pairRatio, bShare, rt::load(s.latencyStrategy));
}

// The first matching branch wins, from a deficit down to an idle render path, so one call raises
// the lead by at most 4 frames.
void StrictAdaptiveLead::updateLead(const RTDirectStats& s, const Counters& d, double cap) {
    const double checks = static_cast<double>(d.checks);
    const double misses = std::max(checks - static_cast<double>(d.hits), 0.0);
    // One miss in 2000 checks is exactly the threshold and counts; one in 2001 does not.
    const bool missFlag = d.checks > 0 && misses / checks >= kMissThreshold;

    // The FIFO level as the render sees it, bounded by what the router ring holds.
    const std::int64_t fifoPending = signedDifference(rt::load(s.fifoWriteFrames), rt::load(s.fifoReadFrames));
    double level = std::max<double>(rt::load(s.currentBufferLevel), static_cast<double>(fifoPending));
    const std::int64_t ringPending = signedDifference(rt::load(s.realWriteFrames), rt::load(s.realReadFrames));
    if (ringPending > 0) level = std::min(level, static_cast<double>(ringPending));

    const std::uint32_t virtualFrames = rt::load(s.virtualBufferFrames);
    const double limit = std::min(cap, std::max<double>(virtualFrames != 0 ? virtualFrames : 32u, 1.0));
    const double strategy = rt::load(s.latencyStrategy);
    const double step = clampTo(strategy / 2, 1, 4);
    // With a strategy of 6 the step is 3, so a level of 7 leaves a need of 2 and raises the lead
    // by 2 frames.
    const double need = step + strategy - level;
    const bool active = d.checks > 0 && rt::load(s.referenceRunning) != 0;

    if (d.deficit > 0) {
        quiet_ = 0;
        raiseHold_ = 50;
        floorHold_ = 8;
        lead_ = std::min(limit, lead_ + std::min<double>(static_cast<double>(d.deficit), 4));
    } else if (missFlag) {
        quiet_ = 0;
        lead_ = std::min(limit, lead_ + 1);
        // The larger value is kept so that a miss cannot shorten the hold of 50 a deficit has set.
        raiseHold_ = std::max(raiseHold_, 12u);
    } else if (active && need >= 1) {
        quiet_ = 0;
        lead_ = std::min(limit, lead_ + clampTo(std::ceil(need), 1, 4));
        raiseHold_ = std::max(raiseHold_, 12u);
    } else if (active || misses > 0) {
        // With a strategy of 6 this takes a level above 18. The quiet count restarts here, so the
        // slow fall below cannot also act in the same call.
        if (lead_ > 0 && misses == 0 && level > strategy + 4 * step) {
            quiet_ = 0;
            raiseHold_ = 0;
            lead_ = std::max(lead_ - 2, 0.0);
        }
        // Quiet calls count during the hold too: after a deficit the first slow fall comes on the
        // 51st calm call, after a miss alone on the 40th, and then one frame every 40.
        ++quiet_;
        if (raiseHold_ > 0) {
            --raiseHold_;
        } else if (quiet_ >= kQuietCallsPerFall && lead_ > 0) {
            quiet_ = 0;
            lead_ = std::max(lead_ - 1, 0.0);
        }
    } else {
        // Without checks, or with the reference stopped and no misses, there is nothing to
        // protect, so the lead drops a frame per call without waiting.
        quiet_ = 0;
        raiseHold_ = 0;
        lead_ = std::max(lead_ - 1, 0.0);
    }

    if (floorHold_ > 0) {
        lead_ = std::max(lead_, 1.0);
        // Only calls with checks use up the floor, so an idle stretch cannot run it out before the
        // render path has been observed again.
        if (d.checks > 0) --floorHold_;
    }
}

// Four concealed samples add 0.5 and a deficit in the same call another 0.5. Once the hold has run
// out, a full lead of 1.5 is gone after 12 clean calls.
void StrictAdaptiveLead::updateExtraLead(const Counters& d) {
    if (d.concealed > 0 || d.deficit > 0) {
        if (d.concealed > 0) {
            extraLead_ += clampTo(static_cast<double>(d.concealed) / 8, 0.125, 0.75);
            extraHold_ = std::max(extraHold_, 8u);
        }
        if (d.deficit > 0) {
            extraLead_ += 0.5;
            extraHold_ = std::max(extraHold_, 14u);
        }
        extraLead_ = std::min(extraLead_, 1.5);
    } else if (extraHold_ > 0) {
        --extraHold_;
    } else {
        extraLead_ = std::max(extraLead_ - 0.125, 0.0);
    }
}

void StrictAdaptiveLead::updateStrictLead(const Counters& d, double pairRatio, double bShare,
                                          std::uint32_t latencyStrategy) {
    // No pairs means no new ratio, so the old evidence fades out instead of holding the lead up.
    if (d.pairCount == 0) {
        pairAverage_ *= 0.95;
        averageSum_ *= 0.95;
        deadBandedSum_ *= 0.95;
        strictLead_ = std::max(strictLead_ - 0.2, 0.0);
        strictTrim_ = std::max(strictTrim_ - 0.02, 0.0);
        return;
    }
    pairAverage_ = 0.4 * pairRatio + 0.6 * pairAverage_;
    const double deadBanded = std::fabs(pairRatio) <= 0.1 ? 0.0 : pairRatio - 0.1 * signOf(pairRatio);
    // The limits stop a long run of high ratios from winding the sum up: at 64 it adds 11.52
    // frames to the base.
    averageSum_ = clampTo(averageSum_ + pairAverage_, -64, 64);
    deadBandedSum_ = clampTo(deadBandedSum_ + deadBanded, -32, 32);

    double base = 0.9 * pairAverage_ + 0.18 * averageSum_;
    // A share of 0.13 adds 1.2 frames; a single C split then lifts the base to at least 8.
    if (bShare > 0.03) base += 12 * (bShare - 0.03);
    if (d.splitC > 0) base = std::max(base + 2, 8.0);
    base = clampTo(base, 0, 32);
    // Rises at once but falls by at most 0.2 a call, so going from 8 to a base of 2 takes about 30
    // calls.
    strictLead_ = std::max(base, strictLead_ - 0.2);
    strictTrim_ = clampTo(strictTrim_ - 0.28 * deadBanded - 0.06 * deadBandedSum_, 0,
                          static_cast<double>(latencyStrategy));
}

}  // namespace driver::servo
