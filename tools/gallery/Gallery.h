#pragma once
// The gallery: every panel view in the states a person meets, each a picture of its own, and one
// sheet that shows them together.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gallery {

struct Entry {
    std::string section;  // the sheet's heading the picture goes under
    std::string name;     // the file name without ".png"
    std::string caption;
    // Builds the widget in its state; the gallery's clock is then moved on so animations finish.
    std::function<std::unique_ptr<QWidget>()> make;
};

// The views' entries. Windows (the panel) join the gallery by appending entries of their own.
std::vector<Entry> viewEntries();

// Writes `<name>.png` for every entry and `gallery.png` with all of them into `folder`; returns
// the number of files that could not be written.
int writeGallery(const std::vector<Entry>& entries, const std::string& folder);

}  // namespace gallery
