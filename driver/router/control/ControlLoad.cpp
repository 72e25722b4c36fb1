/*
 * Turns measured times into load fractions and keeps them in relaxed atomics, so recording from
 * different threads takes no lock. SegmentClock cuts a pass into stretches and gives them to
 * recordControlSegmentNs, while recordControlLoadNs takes the whole pass and also tracks its peak.
 * publishControlLoad copies the figures into the stats block through a table that pairs a segment
 * with its field.
 */
#include "driver/router/control/ControlLoad.h"

#include <cmath>
#include <utility>

#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace driver::router {
namespace {

constexpr double kControlPeriodNs = 5e7;

// From 0, a 10 ms sample (x = 0.2) gives 0.01 and a second one 0.0195. The load and the store are
// separate steps, so two writers on the same average at once would keep just one of their samples.
void updateAverage(std::atomic<float>& average, float x) {
    const float previous = average.load(std::memory_order_relaxed);
    average.store(std::fma(previous, 0.95f, x * 0.05f), std::memory_order_relaxed);
}

constexpr std::pair<ControlSegment, float RTDirectStats::*> kPublished[] = {
    {ControlSegment::Runtime, &RTDirectStats::controlRuntimeLoadAvg},
    {ControlSegment::Publish, &RTDirectStats::controlPublishLoadAvg},
    {ControlSegment::Property, &RTDirectStats::controlPropertyLoadAvg},
    {ControlSegment::Rate, &RTDirectStats::controlRateLoadAvg},
    {ControlSegment::Proxy, &RTDirectStats::controlProxyLoadAvg},
    {ControlSegment::Other, &RTDirectStats::controlOtherLoadAvg},
    {ControlSegment::RuntimeUi, &RTDirectStats::runtimeUiLoadAvg},
    {ControlSegment::RuntimeDevice, &RTDirectStats::runtimeDeviceLoadAvg},
    {ControlSegment::RuntimeRate, &RTDirectStats::runtimeRateLoadAvg},
    {ControlSegment::RuntimeBuffer, &RTDirectStats::runtimeBufferLoadAvg},
    {ControlSegment::RuntimeClock, &RTDirectStats::runtimeClockLoadAvg},
    {ControlSegment::RuntimeLatSaf, &RTDirectStats::runtimeLatSafLoadAvg},
    {ControlSegment::RuntimePll, &RTDirectStats::runtimePllLoadAvg},
    {ControlSegment::RuntimeDsp, &RTDirectStats::runtimeDspLoadAvg},
    {ControlSegment::RuntimeStatic, &RTDirectStats::runtimeStaticLoadAvg},
    {ControlSegment::RuntimeOther, &RTDirectStats::runtimeOtherLoadAvg},
    {ControlSegment::DevAlive, &RTDirectStats::runtimeDevAliveLoadAvg},
    {ControlSegment::DevResolve, &RTDirectStats::runtimeDevResolveLoadAvg},
    {ControlSegment::DevDefault, &RTDirectStats::runtimeDevDefaultLoadAvg},
    {ControlSegment::DevVirtual, &RTDirectStats::runtimeDevVirtualLoadAvg},
    {ControlSegment::DevVolume, &RTDirectStats::runtimeDevVolumeLoadAvg},
    {ControlSegment::DevSwitch, &RTDirectStats::runtimeDevSwitchLoadAvg},
};
// Catches a segment added without a row; it compares counts, so a segment listed twice would pass.
static_assert(std::size(kPublished) == static_cast<std::size_t>(ControlSegment::Count));

}  // namespace

void ControlLoad::reset() {
    peak.store(0.0f, std::memory_order_relaxed);
    average.store(0.0f, std::memory_order_relaxed);
    for (auto& s : segments) s.store(0.0f, std::memory_order_relaxed);
}

void recordControlLoadNs(ControlLoad& load, std::uint64_t ns) {
    // The result is not capped at 1: a pass of 75 ms gives 1.5.
    const float x = static_cast<float>(static_cast<double>(ns) / kControlPeriodNs);
    if (!(x >= 0.0f) || !std::isfinite(x)) return;
    float seen = load.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends as soon as another thread has stored a
    // peak at least as high.
    while (x > seen && !load.peak.compare_exchange_weak(seen, x, std::memory_order_relaxed)) {
    }
    updateAverage(load.average, x);
}

void recordControlSegmentNs(std::atomic<float>& average, std::uint64_t ns) {
    const float x = static_cast<float>(static_cast<double>(ns) / kControlPeriodNs);
    if (std::isfinite(x)) updateAverage(average, x);
}

void publishControlLoad(const ControlLoad& load, RTDirectStats& s) {
    rt::store(s.controlLoadPeak, load.peak.load(std::memory_order_relaxed));
    rt::store(s.controlLoadAvg, load.average.load(std::memory_order_relaxed));
    for (const auto& [segment, field] : kPublished)
        rt::store(s.*field, load.segments[static_cast<std::size_t>(segment)].load(std::memory_order_relaxed));
}

void SegmentClock::mark(ControlSegment segment) {
    const std::int64_t now = platform::clock().steadyNanos();
    // A clock that stands still or steps back gives the segment 0 instead of a huge unsigned
    // difference.
    const std::uint64_t ns = now > last_ ? static_cast<std::uint64_t>(now - last_) : 0;
    recordControlSegmentNs(load_.segment(segment), ns);
    covered_ += ns;
    last_ = now;
}

}  // namespace driver::router
