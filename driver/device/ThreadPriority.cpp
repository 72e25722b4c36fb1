#include "driver/device/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace driver::device {

int lowerCurrentThreadToBackground() {
    // On Linux the nice value is per thread when given the thread's own id.
    constexpr int kBackgroundNice = 10;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice) != 0) return errno;
    return 0;
}

}  // namespace driver::device
