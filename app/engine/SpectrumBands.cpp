/*
 * Hands the caller one set of spectrum levels from a shared block that another process writes. The
 * fields are first loaded into locals, then checked, and only then clamped and written out, so a
 * refused read leaves the level array as it was.
 */
#include "app/engine/SpectrumBands.h"

#include <algorithm>
#include <string>

#include "app/engine/EngineEnvironment.h"
#include "app/engine/SettingRules.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTFFTBands.h"

bool QuorraToneRTReadSpectrumBands(float* levels, std::uint32_t capacity, std::uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (levels == nullptr || capacity == 0) return false;

    std::uint32_t active = 0;
    std::uint32_t bands = 0;
    float local[kRTFFTBandCount] = {};
    {
        using posix::SharedMapping;
        SharedMapping mapping(engine::ipc());
        const SharedMapping::Options options{.wholeObject = false, .requireOwner = true};
        const auto* block = static_cast<const RTFFTBands*>(
            mapping.map(rt::ipcName(rt::kFFTBandsShmName), kRTFFTBandsSize, SharedMapping::Access::ReadOnly, options));
        if (block == nullptr) return false;
        active = rt::load(block->analysisActive);
        bands = rt::load(block->bandCount);
        for (std::uint32_t i = 0; i < kRTFFTBandCount; ++i) local[i] = rt::load(block->bandLevels[i]);
    }
    if (active == 0 || bands == 0) return false;

    // The count comes from the other process, so it is also limited to the size of local: a
    // reported 500 with a capacity of 64 gives 20.
    const std::uint32_t n = std::min({bands, capacity, kRTFFTBandCount});
    for (std::uint32_t i = 0; i < n; ++i) levels[i] = engine::rules::bandLevel(local[i]);
    if (count != nullptr) *count = n;
    return true;
}
