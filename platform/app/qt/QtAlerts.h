#pragma once
// Modal alerts as message boxes.

#include "platform/app/Services.h"

namespace platform::app {

class QtAlerts final : public Alerts {
public:
    int runModal(Style style, const std::string& title, const std::string& message,
                 const std::vector<std::string>& buttons) override;
};

// The fixed look of every window: the Fusion style with one dark palette, DejaVu Sans for Latin
// text and a Japanese font for Japanese, so a screenshot looks the same on every machine.
void applyFixedLook();

}  // namespace platform::app
