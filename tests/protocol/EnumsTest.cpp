/*
 * Sends raw 32-bit values through each enumeration's reader and back, so that valid values come
 * out unchanged and others turn into that enumeration's fallback.
 */
#include "protocol/Enums.h"

#include <gtest/gtest.h>

namespace {

// Each enumeration: its largest valid value and what a larger one is read as.
TEST(EngineEnums, OutOfRangeValuesFollowTheirRule) {
    // Lambdas without captures convert to one plain function pointer type, which lets a single
    // table cover different enum types. The fallback need not be 0: ClockPath accepts 0 to 2 and
    // reads 3 as 1.
    struct Case {
        const char* name;
        std::uint32_t (*read)(std::uint32_t);
        std::uint32_t lastValid;
        std::uint32_t outOfRangeReadsAs;
    } cases[] = {
        {"ClockMode", [](std::uint32_t v) { return rt::toWire(rt::clockModeFromWire(v)); }, 2, 0},
        {"RateFallbackPolicy", [](std::uint32_t v) { return rt::toWire(rt::rateFallbackPolicyFromWire(v)); }, 1, 0},
        {"ClockPath", [](std::uint32_t v) { return rt::toWire(rt::clockPathFromWire(v)); }, 2, 1},
        {"RouterMode", [](std::uint32_t v) { return rt::toWire(rt::routerModeFromWire(v)); }, 3, 0},
        {"InstantSyncMode", [](std::uint32_t v) { return rt::toWire(rt::instantSyncModeFromWire(v)); }, 2, 1},
        {"DriverMode", [](std::uint32_t v) { return rt::toWire(rt::driverModeFromWire(v)); }, 1, 0},
        {"PowerState", [](std::uint32_t v) { return rt::toWire(rt::powerStateFromWire(v)); }, 2, 2},
        {"PhaseLockStatus", [](std::uint32_t v) { return rt::toWire(rt::phaseLockStatusFromWire(v)); }, 2, 1},
        {"UnderflowSource", [](std::uint32_t v) { return rt::toWire(rt::underflowSourceFromWire(v)); }, 4, 0},
    };
    for (const auto& c : cases) {
        for (std::uint32_t v = 0; v <= c.lastValid; ++v) EXPECT_EQ(c.read(v), v) << c.name;
        // Probes the first value past the valid range and the largest signed and unsigned 32-bit
        // values.
        for (std::uint32_t v : {c.lastValid + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(c.read(v), c.outOfRangeReadsAs) << c.name << " " << v;
    }
}

}  // namespace
