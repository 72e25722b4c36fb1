#pragma once
// The one reading of a number given on a tool's command line: plain decimal, the whole text and
// nothing else. No leading or trailing space, no hexadecimal, no exponent, no inf or nan, no
// value beyond the type's range; a decimal number may carry one sign. Anything else is refused,
// so that a typo never becomes a value.

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tools {

// A decimal number such as "12", "-2.5", "+3" or "0.25".
inline bool parseDecimal(std::string_view text, double& out) {
    // from_chars reads a minus but no plus: one plus is let through, with no sign after it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    const char* const end = text.data() + text.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// A whole number from 0, in decimal digits only.
inline bool parseWhole(std::string_view text, unsigned long long& out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const char* const end = text.data() + text.size();
    unsigned long long value = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) return false;
    out = value;
    return true;
}

}  // namespace tools
