#include "app/engine/EngineLock.h"

namespace engine {
// Never destroyed, so a start or stop reached from an exit path still finds it.
std::recursive_mutex& engineMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}
}  // namespace engine
