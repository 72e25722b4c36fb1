/*
 * Installs itself as the driver's log sink for its lifetime and stores each line under a mutex, so
 * tests can search or copy the lines while other threads log. Destruction clears the sink and does
 * not restore an earlier one.
 */
#pragma once
// Collects the plug-in's log lines for the lifetime of a test.

#include <mutex>
#include <string>
#include <vector>

#include "driver/log/DriverLog.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture() { driver::log::setSink(&LogCapture::sink, this); }
    ~LogCapture() { driver::log::setSink(nullptr, nullptr); }
    // The sink holds this object's address, so a copy would receive no lines, yet its destructor
    // would clear the sink.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& fragment) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void sink(driver::log::Level, const char* line, void* self) {
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->lines_.emplace_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
