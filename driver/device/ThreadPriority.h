#pragma once
// Housekeeping threads of the plug-in run below the audio server's own threads.

namespace driver::device {

// Lowers the calling thread to background priority; 0, or the error number of the failed call.
int lowerCurrentThreadToBackground();

}  // namespace driver::device
