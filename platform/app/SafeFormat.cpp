/*
 * Fills a printf-like format in two passes, so nothing is rendered until the whole format and its
 * arguments have been accepted. `parse` cuts the format into specs, `bind` gives each spec an
 * argument position and derives the list of kinds, and `safeFormat` compares that list with the
 * arguments before `render` hands each value to snprintf. `formatSignature` stops after `bind`, so
 * both entry points refuse the same malformed formats.
 */
#include "platform/app/SafeFormat.h"

#include <cstdio>
#include <cstring>

namespace platform::app {
namespace {

struct Spec {
    std::size_t begin = 0, end = 0;  // the placeholder's bytes in the format
    int position = 0;                // 1-based, 0 when implicit
    FormatKind kind = FormatKind::Text;
    char conversion = 0;
    std::string printfSpec;  // flags, width and precision with the conversion, for snprintf
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the placeholders; false when one is malformed.
bool parse(std::string_view f, std::vector<Spec>& specs) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        Spec s;
        s.begin = i++;
        if (i < f.size() && f[i] == '%') {
            s.conversion = '%';
            s.end = i + 1;
            specs.push_back(s);
            continue;
        }
        // An optional position: digits followed by '$'.
        std::size_t j = i;
        while (j < f.size() && isDigit(f[j])) ++j;
        // Without the '$' the digits stay unread, because they are a width: `%5d` goes on from the
        // 5, while `%2$5d` sets position 2 and goes on after the '$'.
        if (j < f.size() && f[j] == '$' && j > i) {
            // Three digits at most keep `stoi` in range and cap the table that `bind` sizes by the
            // highest position at 999 entries.
            if (j - i > 3) return false;
            s.position = std::stoi(std::string(f.substr(i, j - i)));
            if (s.position == 0) return false;
            i = j + 1;
        }
        std::string body = "%";
        while (i < f.size() && std::strchr("-+ 0#", f[i])) body += f[i++];
        // At most three digits are taken; a fourth is then read as the conversion and refused, so
        // `%1000d` fails at its last 0.
        std::size_t digits = 0;
        while (i < f.size() && isDigit(f[i]) && digits++ < 3) body += f[i++];
        if (i < f.size() && f[i] == '.') {
            body += f[i++];
            digits = 0;
            while (i < f.size() && isDigit(f[i]) && digits++ < 3) body += f[i++];
        }
        while (i < f.size() && std::strchr("hlzq", f[i])) ++i;  // lengths: the value's own type is used
        if (i >= f.size()) return false;
        const char c = f[i];
        s.conversion = c;
        if (c == '@' || c == 's') {
            s.kind = FormatKind::Text;
            body += 's';
        } else if (std::strchr("diuxXc", c)) {
            s.kind = FormatKind::Integer;
            // Integers reach snprintf as long long, so the spec gets `ll` whatever length was
            // written: `%hhd` becomes `%lld` and 300 prints as 300. `%c` takes an int and gets no
            // length.
            body += (c == 'd' || c == 'i') ? "lld" : (c == 'c' ? "c" : std::string("ll") + c);
        } else if (std::strchr("feEgGF", c)) {
            s.kind = FormatKind::Real;
            body += c;
        } else {
            return false;
        }
        s.printfSpec = body;
        s.end = i + 1;
        specs.push_back(s);
    }
    return true;
}

// Maps each placeholder to its argument index; false when positions are mixed or leave a gap.
bool bind(std::vector<Spec>& specs, std::vector<FormatKind>& signature) {
    int implicitCount = 0, positional = 0;
    for (auto& s : specs) {
        if (s.conversion == '%') continue;
        if (s.position == 0) s.position = ++implicitCount;
        else ++positional;
    }
    if (implicitCount > 0 && positional > 0) return false;
    int highest = 0;
    for (const auto& s : specs)
        if (s.conversion != '%' && s.position > highest) highest = s.position;
    std::vector<std::optional<FormatKind>> kinds(static_cast<std::size_t>(highest));
    for (const auto& s : specs) {
        if (s.conversion == '%') continue;
        auto& k = kinds[static_cast<std::size_t>(s.position - 1)];
        // A position may repeat if its kind agrees: `%1$@ %1$@` needs one argument, `%1$@ %1$d` is
        // refused.
        if (k && *k != s.kind) return false;
        k = s.kind;
    }
    signature.clear();
    for (const auto& k : kinds) {
        // An empty slot is a position no placeholder names, such as slot 1 for a lone `%2$d`.
        if (!k) return false;
        signature.push_back(*k);
    }
    return true;
}

// The printf spec is rebuilt by `parse` from checked flags, digits and one conversion, and the
// argument's type is the one that conversion takes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string render(const Spec& s, const FormatArg& arg) {
    char buffer[512];
    int n = 0;
    if (s.kind == FormatKind::Text) {
        const auto& text = std::get<std::string>(arg.value);
        // Plain text bypasses the buffer, so its length is not limited by it.
        if (s.printfSpec == "%s") return text;
        n = std::snprintf(buffer, sizeof buffer, s.printfSpec.c_str(), text.c_str());
    } else if (s.kind == FormatKind::Integer) {
        // An unsigned value above the signed maximum keeps its bits in the cast: `%u` and `%x`
        // print it as it was, `%d` prints it negative.
        const long long v = std::holds_alternative<std::int64_t>(arg.value)
                                ? static_cast<long long>(std::get<std::int64_t>(arg.value))
                                : static_cast<long long>(std::get<std::uint64_t>(arg.value));
        if (s.conversion == 'c') n = std::snprintf(buffer, sizeof buffer, s.printfSpec.c_str(), static_cast<int>(v));
        else n = std::snprintf(buffer, sizeof buffer, s.printfSpec.c_str(), v);
    } else {
        n = std::snprintf(buffer, sizeof buffer, s.printfSpec.c_str(), std::get<double>(arg.value));
    }
    if (n < 0) return {};
    // snprintf returns the length the full text would have had, so it is clamped to what the
    // buffer holds: a width of 999 returns 999 but yields 511 characters.
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}
#pragma GCC diagnostic pop

}  // namespace

FormatKind FormatArg::kind() const {
    if (std::holds_alternative<std::string>(value)) return FormatKind::Text;
    if (std::holds_alternative<double>(value)) return FormatKind::Real;
    return FormatKind::Integer;
}

std::optional<std::vector<FormatKind>> formatSignature(std::string_view format) {
    std::vector<Spec> specs;
    std::vector<FormatKind> signature;
    if (!parse(format, specs) || !bind(specs, signature)) return std::nullopt;
    return signature;
}

std::optional<std::string> safeFormat(std::string_view format, std::span<const FormatArg> args) {
    std::vector<Spec> specs;
    std::vector<FormatKind> signature;
    if (!parse(format, specs) || !bind(specs, signature)) return std::nullopt;
    // This check keeps `position - 1` inside `args`, and the kind check after it ensures that
    // `std::get` in `render` finds the alternative it asks for.
    if (signature.size() != args.size()) return std::nullopt;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i].kind() != signature[i]) return std::nullopt;

    std::string out;
    std::size_t at = 0;
    for (const auto& s : specs) {
        out.append(format.substr(at, s.begin - at));
        if (s.conversion == '%') out += '%';
        else out += render(s, args[static_cast<std::size_t>(s.position - 1)]);
        at = s.end;
    }
    out.append(format.substr(at));
    return out;
}

}  // namespace platform::app
