#pragma once
// A small seeded generator (splitmix64) whose sequence is the same on every build, so a scenario
// seed reproduces a run exactly.

#include <cstdint>

namespace audioserver {

class Random {
public:
    explicit Random(std::uint64_t seed = 0) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in [-1, 1).
    double symmetric() { return uniform() * 2.0 - 1.0; }

    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        Random r(a ^ (b * 0xD1B54A32D192ED03ull));
        return r.next();
    }

private:
    std::uint64_t state_;
};

}  // namespace audioserver
