/*
 * Keeps a caller process ID per thread; each scope saves the previous one and restores it, so
 * scopes can nest.
 */
#include "audioserver/model/Caller.h"

#include <unistd.h>

namespace audioserver {
namespace {
thread_local SInt32 current = 0;  // 0: this process
}

SInt32 callerPid() { return current ? current : static_cast<SInt32>(getpid()); }

ScopedCaller::ScopedCaller(SInt32 pid) : previous_(current) { current = pid; }
ScopedCaller::~ScopedCaller() { current = previous_; }

}  // namespace audioserver
