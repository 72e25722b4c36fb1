#pragma once
// Replaces a file's contents atomically: a temporary file beside it, written, flushed to disk and
// renamed over it, so a reader or a crash sees the old contents or the new, never a mix.

#include <string>
#include <string_view>

namespace platform::app {

// Creates missing parent folders (mode 0700). The file gets `mode` whatever the umask.
bool writeFileAtomically(const std::string& path, std::string_view contents, unsigned mode = 0600);

// The whole file, or false when it cannot be read (missing, not a regular file, unreadable).
bool readWholeFile(const std::string& path, std::string& contents);

}  // namespace platform::app
