#pragma once
// A time series of the plug-in's statistics block: one JSON line per sample with the simulated
// time and the fields that show lock, rate, FIFO fill, underflows and drops.

#include <cstdio>

#include "protocol/RTDirectStats.h"

namespace quorrasim {

// {"t":SECONDS,"lock":..,"ratio":..,...}; `seconds` counts from the start of the program.
void writeStatsSample(std::FILE* to, double seconds, const RTDirectStats& stats);

}  // namespace quorrasim
