#pragma once
// The plug-in's log: syslog at notice or warning level, messages carrying their own
// "QuorraToneRT: " prefix. Never called from an audio thread. Tests install a sink to read
// what was logged.

namespace driver::log {

enum class Level { Notice, Warning };

using Sink = void (*)(Level level, const char* line, void* context);

void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// nullptr restores syslog.
void setSink(Sink sink, void* context);

}  // namespace driver::log

#define RT_LOG_NOTICE(...) ::driver::log::write(::driver::log::Level::Notice, __VA_ARGS__)
#define RT_LOG_WARNING(...) ::driver::log::write(::driver::log::Level::Warning, __VA_ARGS__)
