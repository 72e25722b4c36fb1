#pragma once
// The audio server's diagnostics: one line to stderr with the "audioserver: " prefix. Never
// called from an IO thread.

namespace audioserver {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace audioserver
