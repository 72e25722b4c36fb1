#pragma once
// Gives the fuzzing process its own prefix for shared names, so parallel jobs and a running
// instance never share a block; a prefix already set (scripts/fuzz.sh sets one per run, and
// removes what it leaves) is kept.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "protocol/Names.h"

namespace fuzzsupport {

inline void useOwnIpcPrefix() {
    const std::string prefix = "qfuzz" + std::to_string(getpid()) + "_";
    setenv(rt::kIpcPrefixEnv, prefix.c_str(), 0);
}

}  // namespace fuzzsupport
