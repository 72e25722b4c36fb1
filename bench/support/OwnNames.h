#pragma once
// A benchmark that creates shared objects gives its process names of its own, so a running
// instance is never touched.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "protocol/Names.h"

namespace benchsupport {

// Sets the process's shared-name prefix, then runs the benchmarks; 1 on unknown arguments.
inline int runWithOwnNames(int argc, char** argv) {
    const std::string prefix = "qbench" + std::to_string(getpid()) + "_";
    setenv(rt::kIpcPrefixEnv, prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
