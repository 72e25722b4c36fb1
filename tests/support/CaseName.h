#pragma once
// Names a parameterised test case after its `what` text.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace testsupport {

template <class Param>
std::string caseName(const ::testing::TestParamInfo<Param>& param) {
    std::string name = param.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

}  // namespace testsupport

// Lets a case struct print as its `what` text (gtest shows it in listings and failures).
#define TESTSUPPORT_PRINTS_AS_WHAT(Case) \
    inline void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
