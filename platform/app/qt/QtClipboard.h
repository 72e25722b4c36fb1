#pragma once
// The clipboard through the toolkit (needs a QGuiApplication).

#include "platform/app/Clipboard.h"

namespace platform::app {

class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

}  // namespace platform::app
