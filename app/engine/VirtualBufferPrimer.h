#pragma once
// The virtual buffer primer: keeps the virtual device's IO running at a chosen buffer size by
// playing silence into it through a HAL output unit. It records its state in the primer fields
// of the statistics block through a read-write mapping of its own (nothing reads them but
// diagnostics; no semaphore is posted).
//
// Start and stop run on the main thread under the engine lock. The render callback runs on the
// unit's IO thread without a lock; it reaches the mapping through an atomic pointer, and stop
// unmaps only after the unit has stopped.

#include <cstdint>

#include "platform/coreaudio/AudioUnit.h"

// Runs the primer with `frames` clamped to 16..4096; true when it runs with that size. A repeat
// with the running size changes nothing; another size restarts it.
bool QuorraToneRTStartVirtualBufferPrimer(std::uint32_t frames);
// Stops a running primer and drops its mapping; without a running one, does nothing at all.
void QuorraToneRTStopVirtualBufferPrimer();

// The unit's render callback: counts itself into the block and writes silence. Always 0.
OSStatus VirtualBufferPrimerRender(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                   UInt32 bus, UInt32 frames, AudioBufferList* data);

namespace engine {

// Back to the state at program start (a running unit stopped, the mapping dropped), for tests.
void resetVirtualBufferPrimer();

}  // namespace engine
