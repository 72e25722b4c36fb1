// A client process for the daemon tests: runs the buffer primer on the virtual device with the
// size given, then waits to be killed.

#include <unistd.h>

#include <cstdlib>

#include "app/engine/VirtualBufferPrimer.h"

int main(int argc, char** argv) {
    const auto frames = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256);
    if (!QuorraToneRTStartVirtualBufferPrimer(frames)) return 1;
    for (;;) pause();
}
