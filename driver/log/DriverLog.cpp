/*
 * Formats a message into a fixed buffer and passes it to the installed sink, or to syslog when
 * there is none.
 */
#include "driver/log/DriverLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace driver::log {
namespace {

std::mutex sinkMutex;
Sink installedSink = nullptr;
void* installedContext = nullptr;

}  // namespace

void write(Level level, const char* format, ...) {
    // Longer messages are cut to 1023 characters.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    std::lock_guard lock(sinkMutex);
    if (installedSink) {
        // The sink runs with the lock held, so it must not log or call setSink itself: the mutex
        // is not recursive. In return, once setSink has returned, the previous sink is no longer
        // running.
        installedSink(level, line, installedContext);
        return;
    }
    syslog(level == Level::Warning ? LOG_WARNING : LOG_NOTICE, "%s", line);
}

void setSink(Sink sink, void* context) {
    std::lock_guard lock(sinkMutex);
    installedSink = sink;
    installedContext = context;
}

}  // namespace driver::log
