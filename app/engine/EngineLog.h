#pragma once
// The application's log: the system log at notice level, each message carrying its own
// "[QuorraTone] " prefix. Tests install a sink to read what was logged.

namespace engine::log {

using Sink = void (*)(const char* line, void* context);

void write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// nullptr restores the system log.
void setSink(Sink sink, void* context);

}  // namespace engine::log

#define QUORRA_LOG(...) ::engine::log::write(__VA_ARGS__)
