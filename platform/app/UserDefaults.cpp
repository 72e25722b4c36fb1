/*
 * Converts a stored value to the type the caller asks for, whichever type it was stored as. The
 * `UserDefaults` getters fetch the value with `object` and pass it to the matching conversion
 * function; a missing key reads as 0, false or nullopt. Text that is neither a number nor an
 * accepted word for true also reads as 0 or false, so the numeric getters cannot tell it from a
 * missing key or a stored zero.
 */
#include "platform/app/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::app {
namespace {

// Saturating, with non-finite values read as 0 (a stored NaN must not become a huge integer).
std::int64_t saturate(double v) {
    if (!std::isfinite(v)) return 0;
    // As a double this literal rounds up to 2^63, one above the largest int64, so `>=` also
    // catches 2^63 itself, which the cast could not represent.
    constexpr double hi = 9223372036854775807.0;
    if (v >= hi) return std::numeric_limits<std::int64_t>::max();
    if (v <= -hi) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The whole string must be a number in the C locale, with no sign-prefixed spaces or hex.
std::optional<double> parseNumber(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

}  // namespace

std::int64_t defaultsInteger(const DefaultsValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v)) return saturate(*d);
    if (const auto* f = std::get_if<float>(&v)) return saturate(*f);
    const auto& s = std::get<std::string>(v);
    // Whole integers are tried first to stay exact above 2^53, where a double would round. `3.7`
    // stops at the dot and `9223372036854775808` is out of range, so both fall through to
    // `parseNumber` and give 3 and the int64 maximum.
    std::int64_t i = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return i;
    if (s == "YES" || s == "true") return 1;
    return saturate(parseNumber(s).value_or(0.0));
}

bool defaultsBool(const DefaultsValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (*s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE") return true;
        const auto n = parseNumber(*s);
        return n && std::isfinite(*n) && *n != 0.0;
    }
    // Fractions are tested here, before any truncation: 0.5 is true, though `defaultsInteger`
    // gives 0 for it.
    if (const auto* d = std::get_if<double>(&v)) return std::isfinite(*d) && *d != 0.0;
    if (const auto* f = std::get_if<float>(&v)) return std::isfinite(*f) && *f != 0.0f;
    return defaultsInteger(v) != 0;
}

double defaultsReal(const DefaultsValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* f = std::get_if<float>(&v)) return *f;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return parseNumber(std::get<std::string>(v)).value_or(0.0);
}

std::optional<std::string> defaultsString(const DefaultsValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* b = std::get_if<bool>(&v)) return std::string(*b ? "1" : "0");
    char buffer[64];
    std::to_chars_result r{};
    // Each type uses its own overload, which writes the shortest text that reads back as the same
    // value: a float 0.1 gives `0.1`, where widening it to double first would give
    // `0.10000000149011612`.
    if (const auto* i = std::get_if<std::int64_t>(&v)) r = std::to_chars(buffer, buffer + sizeof buffer, *i);
    else if (const auto* d = std::get_if<double>(&v)) r = std::to_chars(buffer, buffer + sizeof buffer, *d);
    else r = std::to_chars(buffer, buffer + sizeof buffer, std::get<float>(v));
    return std::string(buffer, r.ptr);
}

std::int64_t UserDefaults::integer(std::string_view key) const {
    const auto v = object(key);
    return v ? defaultsInteger(*v) : 0;
}

bool UserDefaults::boolean(std::string_view key) const {
    const auto v = object(key);
    return v && defaultsBool(*v);
}

double UserDefaults::real(std::string_view key) const {
    const auto v = object(key);
    return v ? defaultsReal(*v) : 0.0;
}

// A stored finite float survives the trip through double unchanged; a stored double is rounded to
// float precision.
float UserDefaults::single(std::string_view key) const { return static_cast<float>(real(key)); }

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const auto v = object(key);
    return v ? defaultsString(*v) : std::nullopt;
}

}  // namespace platform::app
