/*
 * Expands a small printf-like format in one left-to-right pass, taking one argument per conversion
 * and appending to a single string. Digits come from std::to_chars, which ignores the locale, and
 * the variant inside each argument decides whether a conversion fits it.
 */
#include "app/panel/diagnostics/CFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace diagnostics {
namespace {

// to_chars writes the minus sign itself, so only the plus is added here: 5 gives "+5" and -5 gives
// "-5". A negative value in hex prints as a sign and magnitude, -255 as "-ff".
void appendInteger(std::string& out, const CArg& arg, bool plus, bool hex) {
    char buffer[32];
    std::to_chars_result r{};
    if (const auto* u = std::get_if<std::uint64_t>(&arg.value)) {
        if (plus) out += '+';
        r = std::to_chars(buffer, buffer + sizeof buffer, *u, hex ? 16 : 10);
    } else if (const auto* i = std::get_if<std::int64_t>(&arg.value)) {
        if (plus && *i >= 0) out += '+';
        r = std::to_chars(buffer, buffer + sizeof buffer, *i, hex ? 16 : 10);
    } else {
        out += '?';
        return;
    }
    out.append(buffer, r.ptr);
}

void appendReal(std::string& out, const CArg& arg, bool plus, int precision) {
    const auto* d = std::get_if<double>(&arg.value);
    if (d == nullptr) {
        out += '?';
        return;
    }
    if (plus && !std::signbit(*d)) out += '+';
    // At most 309 integer digits, a sign, a point and the 20 decimals cFormat allows, 331
    // characters.
    char buffer[400];  // the largest double in fixed notation with a short precision
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, *d, std::chars_format::fixed, precision);
    if (r.ec != std::errc{}) {
        out += '?';
        return;
    }
    out.append(buffer, r.ptr);
}

}  // namespace

std::string cFormat(std::string_view f, std::initializer_list<CArg> args) {
    std::string out;
    out.reserve(f.size() + args.size() * 8);
    auto next = args.begin();
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        ++i;
        if (f[i] == '%') {
            out += '%';
            continue;
        }
        bool plus = false;
        while (i < f.size() && f[i] == '+') {
            plus = true;
            ++i;
        }
        int precision = 6;
        if (i < f.size() && f[i] == '.') {
            // A point without digits means precision 0. The cap of 20 also stops a long digit run
            // from overflowing.
            precision = 0;
            while (++i < f.size() && f[i] >= '0' && f[i] <= '9') precision = std::min(precision * 10 + (f[i] - '0'), 20);
        }
        while (i < f.size() && (f[i] == 'l' || f[i] == 'z')) ++i;
        if (i >= f.size()) break;
        const char c = f[i];
        if (next == args.end()) {
            out += '?';
            continue;
        }
        // The argument is used up even when the conversion does not fit it, so later conversions
        // keep their own arguments.
        const CArg& arg = *next++;
        switch (c) {
            case 'u':
            case 'd': appendInteger(out, arg, plus, false); break;
            case 'x': appendInteger(out, arg, plus, true); break;
            case 'f': appendReal(out, arg, plus, precision); break;
            case '@':
            case 's':
                if (const auto* s = std::get_if<std::string_view>(&arg.value)) out += *s;
                else out += '?';
                break;
            default: out += '?'; break;
        }
    }
    return out;
}

}  // namespace diagnostics
