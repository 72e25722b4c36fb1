#pragma once
// The virtual clock's timeline: the last zero time stamp handed out (host-time anchor and
// sample-time anchor), the fractional tick carry, and the last smoothed host time. Host time
// either passes the kit's through or is integrated from sample time at the servo's ratio, so the
// virtual device runs at the real device's speed.
//
// The anchors and the last smoothed host time are atomic words, since the servo's phase steps
// move them as well; a reader on another thread never sees a torn value. Every write happens on
// the audio server's IO thread.

#include <atomic>
#include <cstdint>

namespace driver::servo {

class SmoothedHostTime {
public:
    // A sample time that is not finite hands the kit's host time out and leaves the timeline alone.

    // Anchors at (kit host time, sample time) with no carry and hands the kit's host time out.
    std::uint64_t passThrough(std::uint64_t kitHostTime, double sampleTime);

    // Advances the anchor by (sample time - sample anchor) x ticksPerFrame / ratio, carrying the
    // fraction of a tick to the next call. An unset anchor or a sample time that went backwards
    // re-anchors at the kit's host time instead of handing out an earlier host time.
    std::uint64_t integrate(double sampleTime, std::uint64_t kitHostTime, double ticksPerFrame, double ratio);

    // A fixed offset in frames: later for a positive offset (saturating), earlier for a negative
    // one (not below 0). A non-finite offset is no offset.
    static std::uint64_t applyOffset(std::uint64_t hostTime, double offsetFrames, double ticksPerFrame);

    // Steps the virtual clock: the anchor and the last smoothed host time move earlier by `ticks`
    // (later when negative), floored at 0.
    void stepEarlier(std::int64_t ticks);

    void clearCarry() { carry_ = 0; }

    std::uint64_t last() const { return last_.load(std::memory_order_relaxed); }
    std::uint64_t hostAnchor() const { return hostAnchor_.load(std::memory_order_relaxed); }
    double sampleAnchor() const { return sampleAnchor_.load(std::memory_order_relaxed); }
    double carry() const { return carry_; }

    static constexpr double kMaxCarryTicks = 4.0;

private:
    void anchor(std::uint64_t hostTime, double sampleTime);

    std::atomic<std::uint64_t> hostAnchor_{0};
    std::atomic<double> sampleAnchor_{-1.0};  // negative: never anchored
    double carry_ = 0;
    std::atomic<std::uint64_t> last_{0};
};

}  // namespace driver::servo
