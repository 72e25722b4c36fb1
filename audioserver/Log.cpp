/*
 * Formats into a fixed 512-byte buffer, so longer text is cut to 511 characters before it is
 * printed.
 */
#include "audioserver/Log.h"

#include <cstdarg>
#include <cstdio>

namespace audioserver {

void logLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "audioserver: %s\n", line);
}

}  // namespace audioserver
