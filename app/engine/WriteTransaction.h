#pragma once
// One change of the statistics block: map it read-write by name, let an action store a few
// fields, unmap, and wake the plug-in's control pass and config poller. No lock spans the
// processes; the action's stores are single aligned words that the plug-in reads on its next
// pass, which the two posts trigger at once (it also polls, so a lost post only delays).
//
// The action runs while the block is mapped. It must only store fields, and read the ones it
// increments, all through the helpers of protocol/FieldAccess.h.

#include <functional>

#include "protocol/RTDirectStats.h"

using RTStatsWriteAction = std::function<void(RTDirectStats* block)>;

// False (with a log line) when the block is missing, too small, foreign or cannot be mapped;
// an empty action is false at once. Missing semaphores are skipped and do not change the result.
bool MutateRTDirectStats(const RTStatsWriteAction& action);
