#pragma once
// The system clipboard, as far as the application writes to it: one plain text.

#include <string>
#include <vector>

namespace platform::app {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Clears the clipboard and puts `text` on it.
    virtual void setText(const std::string& text) = 0;
};

// Test backend: keeps every text it was given.
class RecordingClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

}  // namespace platform::app
