#pragma once
// Collects the engine client's log lines for the lifetime of a test.

#include <algorithm>
#include <string>
#include <vector>

#include "app/engine/EngineLog.h"

namespace enginetest {

class EngineLogCapture {
public:
    EngineLogCapture() { engine::log::setSink(&EngineLogCapture::sink, this); }
    ~EngineLogCapture() { engine::log::setSink(nullptr, nullptr); }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t count(const std::string& fragment) const {
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    void clear() { lines_.clear(); }

private:
    // The engine client runs on one thread; so do these tests.
    static void sink(const char* line, void* self) { static_cast<EngineLogCapture*>(self)->lines_.emplace_back(line); }

    std::vector<std::string> lines_;
};

}  // namespace enginetest
