/*
 * Formats each message into a fixed stack buffer, cutting longer text at 1023 characters, then
 * hands it to the installed sink or, without one, to syslog.
 */
#include "app/engine/EngineLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace engine::log {
namespace {

std::mutex sinkMutex;
Sink installedSink = nullptr;
void* installedContext = nullptr;

}  // namespace

void write(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    Sink sink = nullptr;
    void* context = nullptr;
    {
        // The pair is copied under the lock and called outside it, so a sink may log or replace
        // itself without deadlock.
        std::lock_guard lock(sinkMutex);
        sink = installedSink;
        context = installedContext;
    }
    if (sink != nullptr)
        sink(line, context);
    else
        ::syslog(LOG_NOTICE, "%s", line);
}

void setSink(Sink sink, void* context) {
    std::lock_guard lock(sinkMutex);
    installedSink = sink;
    installedContext = context;
}

}  // namespace engine::log
