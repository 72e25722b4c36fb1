#pragma once
// Renders a widget offscreen into a PNG file a person can look at.

#include <QColor>
#include <filesystem>

class QWidget;

namespace gallery {

// Grabs `widget` (polished first; sized by its layout when it has no size yet) over `background`, at the screen's pixel ratio,
// and writes it to `file`, creating its folder. False when the file could not be written.
bool saveScreenshot(QWidget& widget, const std::filesystem::path& file, const QColor& background);
bool saveScreenshot(QWidget& widget, const std::filesystem::path& file);  // over the window colour

}  // namespace gallery
