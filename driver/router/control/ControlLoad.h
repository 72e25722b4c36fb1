#pragma once
// Load figures of the control thread: the whole pass as a fraction of a fixed 50 ms period (peak
// and average) and one average per segment of the pass. The control thread writes them; the proxy
// setters add their own segment from the server's property thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

struct RTDirectStats;

namespace driver::router {

enum class ControlSegment : std::size_t {
    Runtime,        // the whole runtime-controls step of the loop
    Publish,        // the once-a-second publish
    Property,       // device events and push staleness
    Rate,           // the rate scalar read
    Proxy,          // proxy volume and mute
    Other,          // what no segment covers
    RuntimeUi,
    RuntimeDevice,  // request detection, aliveness, resolution and the default test
    RuntimeRate,
    RuntimeBuffer,
    RuntimeClock,
    RuntimeLatSaf,
    RuntimePll,
    RuntimeDsp,
    RuntimeStatic,
    RuntimeOther,
    DevAlive,
    DevResolve,
    DevDefault,
    DevVirtual,
    DevVolume,
    DevSwitch,
    Count,
};

struct ControlLoad {
    std::atomic<float> peak{0.0f};
    std::atomic<float> average{0.0f};
    std::array<std::atomic<float>, static_cast<std::size_t>(ControlSegment::Count)> segments{};

    std::atomic<float>& segment(ControlSegment s) { return segments[static_cast<std::size_t>(s)]; }
    void reset();
};

// x = ns / 50 ms, accepted when zero or positive and finite: the peak rises by compare-and-swap,
// the average moves by 0.05 towards x.
void recordControlLoadNs(ControlLoad& load, std::uint64_t ns);
// The same average without a peak.
void recordControlSegmentNs(std::atomic<float>& average, std::uint64_t ns);

void publishControlLoad(const ControlLoad& load, RTDirectStats& stats);

// Hands the time since the previous mark to a segment; remembers how much it handed out, so the
// rest of a pass can go to the "other" segment.
class SegmentClock {
public:
    SegmentClock(ControlLoad& load, std::int64_t start) : load_(load), last_(start) {}
    void mark(ControlSegment segment);
    std::uint64_t covered() const { return covered_; }

private:
    ControlLoad& load_;
    std::int64_t last_;
    std::uint64_t covered_ = 0;
};

}  // namespace driver::router
