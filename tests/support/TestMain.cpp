// Test entry point. Each test process prefixes every shared name with its own pid, so tests
// running in parallel, and a real instance on the same machine, never share an object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "protocol/Names.h"

int main(int argc, char** argv) {
    if (std::getenv(rt::kIpcPrefixEnv) == nullptr) {
        const std::string prefix = "qtest" + std::to_string(getpid()) + "_";
        setenv(rt::kIpcPrefixEnv, prefix.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
