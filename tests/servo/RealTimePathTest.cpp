// The servo runs on the audio server's IO thread: nothing on that path may allocate. This binary
// replaces the global allocator to count allocations while a window is open.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/servo/ServoLoopSim.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Every path of the update runs here: alignment, the loops, the lock, a phase-target procedure
// with its steps, diagnostics with their percentiles, the adaptive lead, idle and a reset.
TEST(RealTimePath, NeverAllocates) {
    servotest::ServoLoopSim sim(servotest::ServoLoopConfig{.ppm = 80, .stampJitterMicros = 10, .seed = 3});
    RTDirectStats& s = sim.stats();
    rt::store(s.callbackPhaseValid, 1u);
    rt::store(s.callbackPhaseSamples, 37.0);
    rt::store(s.capAutoLeadMaxFrames, 16u);

    counting = true;
    while (sim.now() < 10) sim.step();
    rt::store(s.phaseTargetFrames, 200u);
    rt::store(s.phaseTargetApplyRequestSeq, 1u);
    rt::store(s.sampleArrivalChecks, 1000u);
    rt::store(s.underflowDeficitFramesTotal, 12u);
    while (sim.now() < 20) sim.step();
    const std::uint32_t steps = rt::load(s.phaseLockStepCount);
    rt::store(s.powerState, 1u);
    while (sim.now() < 21) sim.step();
    rt::store(s.powerState, 0u);
    rt::store(s.resetGeneration, 9u);
    while (sim.now() < 30) sim.step();
    counting = false;

    EXPECT_GT(steps, 0u);
    EXPECT_TRUE(sim.servo().aligned());
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
