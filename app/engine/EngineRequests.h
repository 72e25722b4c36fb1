#pragma once
// Requests that carry no setting of their own: the statistics reset, the learned-rate reset and
// the one request the client waits for, the persisting of the runtime defaults.

#include <chrono>
#include <cstdint>

// `resetGeneration` plain increment (wraps through 0); the plug-in resets its statistics.
bool QuorraToneRTResetCounters();
// `learningResetRequestSeq` increment skipping 0; the plug-in forgets the learned rate ratio.
bool QuorraToneRTResetLearningState();
// Asks the plug-in to store its runtime settings as its persisted defaults and polls the
// snapshot every 50 ms until the acknowledgement equals the request or `timeoutMs` has passed
// (on the steady clock). Polls: timeoutMs / 50 + 1 when each poll takes 50 ms.
bool QuorraToneRTPersistRuntimeDefaultsAndWait(std::uint32_t timeoutMs);

namespace engine {
inline constexpr std::chrono::milliseconds kPersistPollInterval{50};
}
