#pragma once
// "Fail the next N calls with this result": the fault hook of the stand-ins that have no audio
// system behind them (workgroup join, thread policy). Lock-free, so IO threads may consult it.

#include <atomic>
#include <cstdint>

namespace coreaudio {

class InjectedResult {
public:
    void arm(int result, std::uint32_t times) {
        result_.store(result, std::memory_order_relaxed);
        remaining_.store(times, std::memory_order_release);
    }
    void disarm() { remaining_.store(0, std::memory_order_release); }

    // True (and the result to return) when this call is one of the injected failures.
    bool take(int& result) {
        std::uint32_t left = remaining_.load(std::memory_order_acquire);
        while (left > 0) {
            if (remaining_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
                result = result_.load(std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<int> result_{0};
    std::atomic<std::uint32_t> remaining_{0};
};

}  // namespace coreaudio
