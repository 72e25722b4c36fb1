/*
 * Writes one JSON object per call from a table that pairs each output key with a pointer to a
 * statistics field. The table's order is the order of the keys, so adding a row is enough to trace
 * another field of a supported type.
 */
#include "tools/sim/StatsTrace.h"

#include <cstdint>
#include <type_traits>
#include <variant>

#include "protocol/FieldAccess.h"

namespace quorrasim {

namespace {

using Field = std::variant<std::uint32_t RTDirectStats::*, std::uint64_t RTDirectStats::*, double RTDirectStats::*>;

// The variant keeps the field's type, which selects the number format when the row is printed.
struct Column {
    const char* name;
    Field field;
};

// fifoWrite - fifoRead is the fill as the render last published it (once every so many callbacks).
constexpr Column kColumns[] = {
    {"lock", &RTDirectStats::phaseLockStatus},
    {"ratio", &RTDirectStats::virtualRateScalar},
    {"fifoWrite", &RTDirectStats::fifoWriteFrames},
    {"fifoRead", &RTDirectStats::fifoReadFrames},
    {"level", &RTDirectStats::currentBufferLevel},
    {"target", &RTDirectStats::targetLatency},
    {"underflows", &RTDirectStats::underflowEventCount},
    {"droppedFrames", &RTDirectStats::fifoDroppedFramesTotal},
    {"padFrames", &RTDirectStats::fifoPadFramesTotal},
    {"callbacks", &RTDirectStats::ioProcCallbackCount},
    {"callbackFrames", &RTDirectStats::activeCallbackFrames},
    {"virtualFrames", &RTDirectStats::virtualBufferFrames},
    {"outputRate", &RTDirectStats::outputSampleRateHz},
    {"phaseError", &RTDirectStats::relativePhaseError},
};

}  // namespace

void writeStatsSample(std::FILE* to, double seconds, const RTDirectStats& stats) {
    // Time opens the object without a comma; every column then brings its own leading one.
    std::fprintf(to, "{\"t\":%.4f", seconds);
    for (const Column& c : kColumns) {
        std::visit(
            [&](auto member) {
                // Fields are loaded one at a time, so a line is not a single atomic snapshot.
                const auto v = rt::load(stats.*member);
                // Twelve significant digits keep tiny ratio offsets visible, such as 1.0000125.
                // Both integer widths are widened to share one format.
                if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(v)>>) std::fprintf(to, ",\"%s\":%.12g", c.name, v);
                else std::fprintf(to, ",\"%s\":%llu", c.name, static_cast<unsigned long long>(v));
            },
            c.field);
    }
    std::fputs("}\n", to);
}

}  // namespace quorrasim
