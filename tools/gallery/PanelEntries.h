#pragma once
// The gallery's pictures of the whole panel: its controller on an application delegate of its
// own (test services, no plug-in), with the sections the program builds.

#include <string>
#include <vector>

#include "tools/gallery/Gallery.h"

namespace gallery {

// `bundle` holds Contents/Resources with the language tables and, when built, Contents/Info.plist.
std::vector<Entry> panelEntries(const std::string& bundle);

}  // namespace gallery
