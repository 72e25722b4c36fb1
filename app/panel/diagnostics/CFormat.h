#pragma once
// A printf subset that prints numbers the same way under every locale: the diagnostics texts are
// read by people and pasted into support requests, so "1.50" must never come out as "1,50".
//
// Conversions: %u %d (with an optional l, ll or z length, ignored), %x, %f, %@ and %s (text), %%.
// Flags: '+' only; a precision after '.' for %f (6 when absent). A conversion whose argument is
// missing or of the other kind prints "?" so that a wrong format shows instead of crashing.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace diagnostics {

struct CArg {
    std::variant<std::uint64_t, std::int64_t, double, std::string_view> value;

    CArg(std::uint64_t v) : value(v) {}
    CArg(unsigned v) : value(std::uint64_t{v}) {}
    CArg(unsigned long long v) : value(static_cast<std::uint64_t>(v)) {}
    CArg(std::int64_t v) : value(v) {}
    CArg(int v) : value(std::int64_t{v}) {}
    CArg(double v) : value(v) {}
    CArg(float v) : value(static_cast<double>(v)) {}
    CArg(std::string_view v) : value(v) {}
    CArg(const char* v) : value(std::string_view(v)) {}
    CArg(const std::string& v) : value(std::string_view(v)) {}
};

std::string cFormat(std::string_view format, std::initializer_list<CArg> args);

}  // namespace diagnostics
