#pragma once
// The event tap on Linux: watching and rewriting other programs' key events needs privileges a
// desktop application does not have, so trust reads "not available" and no tap is ever made.

#include "platform/app/Services.h"

namespace platform::app {

class NoEventTap final : public EventTap {
public:
    bool isTrusted(bool) override { return false; }
    bool create(std::function<void(int, KeyEvent&)>) override { return false; }
    void setEnabled(bool) override {}
    void destroy() override {}
    bool exists() const override { return false; }
};

}  // namespace platform::app
