#pragma once
// The spectrum reader: maps the plug-in's bands block for each call and copies its levels.

#include <cstdint>

// Copies min(bandCount, capacity, 20) levels, each clamped to 0..1 (non-finite reads as 0), and
// stores that number into `count` (which may be null). False, with a count of 0 and the array
// untouched, when the block is missing, short, foreign or reports no active analysis or no bands.
bool QuorraToneRTReadSpectrumBands(float* levels, std::uint32_t capacity, std::uint32_t* count);
