#pragma once
// The engine's one recursive lock: the buffer primer and the forwarder start and stop under it.

#include <mutex>

namespace engine {
std::recursive_mutex& engineMutex();
}
