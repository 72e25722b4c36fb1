#pragma once
// printf-like formats filled only when every placeholder matches the argument given for it, so a
// translated text can never read an argument as the wrong kind or read past the last one.
//
// Placeholders: %@ and %s take text; %d %i %u %x %X %c (with h, hh, l, ll, z, q lengths) take an
// integer; %f %e %g (and upper case) take a real; %% is a percent sign. Flags, width and
// precision are digits only (no '*'). Positions ("%2$@") are allowed when every placeholder has
// one; each argument must then be used, and each position names one kind.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::app {

enum class FormatKind { Text, Integer, Real };

struct FormatArg {
    std::variant<std::string, std::int64_t, std::uint64_t, double> value;

    FormatArg(std::string s) : value(std::move(s)) {}
    FormatArg(const char* s) : value(std::string(s ? s : "(null)")) {}
    FormatArg(std::int64_t v) : value(v) {}
    FormatArg(int v) : value(static_cast<std::int64_t>(v)) {}
    FormatArg(long long v) : value(static_cast<std::int64_t>(v)) {}
    FormatArg(std::uint64_t v) : value(v) {}
    FormatArg(unsigned v) : value(static_cast<std::uint64_t>(v)) {}
    FormatArg(double v) : value(v) {}

    FormatKind kind() const;
};

// The kinds the format takes, in argument order; nullopt when the format is malformed.
std::optional<std::vector<FormatKind>> formatSignature(std::string_view format);

// The filled text; nullopt when the format is malformed or does not match the arguments.
std::optional<std::string> safeFormat(std::string_view format, std::span<const FormatArg> args);

}  // namespace platform::app
