// The diagnostics section's fast group: the four live blocks (about 130 values) that an open
// section formats about five times a second. The getters read the engine client's snapshot, so
// the cost is the formatting's.

#include <benchmark/benchmark.h>

#include "app/panel/diagnostics/DiagnosticsText.h"

namespace {

void BM_DiagnosticsFastGroup(benchmark::State& state) {
    for (auto _ : state) {
        auto driver = diagnostics::formatDriverBlock();
        auto status = diagnostics::formatStatusBlock(1234, 3.25f);
        auto pll = diagnostics::formatPllBlock();
        auto sync = diagnostics::formatSyncBlock();
        benchmark::DoNotOptimize(driver.data());
        benchmark::DoNotOptimize(status.data());
        benchmark::DoNotOptimize(pll.data());
        benchmark::DoNotOptimize(sync.data());
    }
}
BENCHMARK(BM_DiagnosticsFastGroup);

}  // namespace

BENCHMARK_MAIN();
