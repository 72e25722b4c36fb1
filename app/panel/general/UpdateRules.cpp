/*
 * Decides whether an update server's answer announces a newer release than the running one.
 * EvaluateUpdateReply sorts out transport outcomes, status and JSON syntax, then hands the parsed
 * object to EvaluateUpdateDocument, which checks its members, compares version before build, and
 * returns one UpdateCheckResult. Build numbers share a convention along the way: 0 means no usable
 * build, while nullopt means a value that makes the whole answer invalid. UpdateFeedURL forms the
 * request address beforehand, and updateFailureText supplies the wording for a failed result
 * afterwards. Nothing here keeps state between calls; malformed input ends in a result value.
 */
#include "app/panel/general/UpdateRules.h"

#include <cmath>
#include <limits>

namespace panel {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kLargestExactReal = 9007199254740992.0;  // 2^53

// Tests single bytes, so it can run on undecoded UTF-8: bytes of multi-byte sequences are 0x80 or
// above and never match. isSpace is the wider test for decoded code points.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one UTF-8 sequence at `i`; an ill-formed one reads as U+FFFD over one byte.
char32_t decode(std::string_view s, std::size_t& i) {
    // The cast keeps bytes above 0x7F from turning negative where char is signed, which would
    // break the mask tests. The caller must pass i below s.size().
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t length = 0;
    // min is the smallest code point that needs the chosen length. It exposes overlong forms: C0
    // 80 decodes to 0, below 0x80, and is refused.
    char32_t cp = 0, min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    }
    // A length of 0 means a stray continuation byte or an impossible lead. In every failure i
    // moves by exactly one byte, so the caller's loop always advances and can pick up a valid
    // sequence starting at the next byte.
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Surrogates are refused here, so encode() never receives one from decode().
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

// The inverse of decode() for valid code points. U+00E9, for example, becomes C3 A9: 0xC0 | 3,
// then 0x80 | 0x29.
void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// White space and line ends, as a text system trims them.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// "Any value answering boolValue": true, a non-zero number, or a string that starts (after
// blanks) with Y, y, T, t, or an optional sign, zeros and a digit 1–9.
bool answersTrue(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i == s.size()) return false;
    if (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't') return true;
    if (s[i] == '+' || s[i] == '-') ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // With sign and zeros skipped, one digit from 1 to 9 settles it: "+007" is true, while "0",
    // "-0" and "0.5" are false.
    return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

// Returns null for a missing member or one that is not a string. The pointer refers into the JSON
// object, so it is valid only while that object lives unchanged.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The build as the alerts show it.
std::string buildText(const nlohmann::json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) {
        // A real is shown as its whole number, so 12.0 reads "12"; one that is no exact build
        // gives an empty text.
        const auto whole = BuildNumberFromObject(v);
        return whole ? std::to_string(*whole) : std::string();
    }
    return {};
}

// Builds a fresh result, so version fields a caller has already filled in do not travel with a
// failure.
UpdateCheckResult failure(UpdateFailure why, std::string detail = {}) {
    UpdateCheckResult r;
    r.kind = UpdateCheckResult::Kind::Failure;
    r.failure = why;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

// Drops a single trailing slash before checking. With two, one remains and is then refused as a
// path, so the fixed feed path is never appended to another one.
std::optional<std::string> UpdateFeedURL(std::string_view host) {
    if (!host.empty() && host.back() == '/') host.remove_suffix(1);
    if (!platform::app::isHttpsUrl(host)) return std::nullopt;
    // The setting names a server, not a place on it.
    if (host.substr(8).find_first_of("/?#") != std::string_view::npos) return std::nullopt;
    return std::string(host) + kUpdateFeedPath;
}

// Splits at dots and reads the leading integer of each part, ignoring what follows the digits. A
// part without digits counts as 0: "2.x.5" gives 2, 0, 5 and "1.2b3" gives 1, 2. An empty string
// gives a single 0, so the list is never empty.
std::vector<std::int64_t> VersionComponents(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        std::size_t i = 0;
        while (i < part.size() && isBlank(part[i])) ++i;
        bool negative = false;
        // The increment consumes either sign; only '-' sets the flag.
        if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
        std::int64_t value = 0;
        for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
            const int digit = part[i] - '0';
            // The limit is tested before multiplying, since signed overflow is undefined. Too
            // large a part sticks at kMax through its remaining digits, and negating kMax still
            // fits.
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
        }
        parts.push_back(negative ? -value : value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Returns -1, 0 or 1. Parts compare as numbers, so "1.10" is above "1.9", and missing parts count
// as 0, so "1.2" equals "1.2.0".
int CompareVersions(std::string_view a, std::string_view b) {
    const auto pa = VersionComponents(a), pb = VersionComponents(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Unlike VersionComponents, this takes digits only: a sign, a blank or a trailing letter turns the
// whole text into 0, so "12a" is 0 and not 12. Overflow gives nullopt instead of a capped value.
std::optional<std::int64_t> BuildNumberFromString(std::string_view text) {
    if (text.empty()) return 0;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;  // not a number: no build
        const int digit = c - '0';
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> BuildNumberFromObject(const nlohmann::json& value) {
    // Unsigned must be tested first: is_number_integer() is also true for unsigned values, and
    // reading one above kMax as int64 would change it.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMax)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Beyond 2^53 a real no longer names one integer.
        if (!std::isfinite(v) || v < 0.0 || v > kLargestExactReal || std::floor(v) != v) return std::nullopt;
        // The checks above keep the cast within range: 12.0 becomes 12, while 12.5, negatives, NaN
        // and infinities have already left as nullopt.
        return static_cast<std::int64_t>(v);
    }
    if (value.is_string()) return BuildNumberFromString(value.get_ref<const std::string&>());
    // Null, booleans, arrays and objects count as no build. EvaluateUpdateDocument relies on this
    // for an absent "build" member.
    return 0;
}

// Works on decoded code points so that a cut never splits a character, and ill-formed bytes come
// out as U+FFFD. Trimming comes first, so outer white space does not use up the limit; text that
// is all white space gives an empty string.
std::string CutReleaseNotes(std::string_view utf8) {
    std::vector<char32_t> chars;
    chars.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) chars.push_back(decode(utf8, i));
    std::size_t first = 0, last = chars.size();
    while (first < last && isSpace(chars[first])) ++first;
    while (last > first && isSpace(chars[last - 1])) --last;

    std::size_t units = 0, end = first;
    for (; end < last; ++end) {
        // The limit counts UTF-16 units, where code points from 0x10000 up take two. If one unit
        // is left and such a character follows, the text ends before it.
        const std::size_t width = chars[end] >= 0x10000 ? 2 : 1;
        if (units + width > kReleaseNotesLimit) break;
        units += width;
    }
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = first; i < end; ++i) encode(chars[i], out);
    // The dots come on top of the limit and appear only when something was dropped.
    if (end < last) out += "...";
    return out;
}

UpdateText updateFailureText(UpdateFailure f) {
    switch (f) {
    case UpdateFailure::BadURL:
        return {"UPDATE_CHECK_BAD_URL", "The update check URL is not configured correctly."};
    case UpdateFailure::InvalidResponse:
        return {"UPDATE_CHECK_INVALID_RESPONSE", "The update server returned an invalid response."};
    case UpdateFailure::UnsafeDownload:
        return {"UPDATE_CHECK_UNSAFE_DOWNLOAD", "The update server offered a download address that is not secure."};
    case UpdateFailure::TimedOut:
        return {"UPDATE_CHECK_TIMED_OUT", "The update server did not answer in time."};
    case UpdateFailure::Untrusted:
        return {"UPDATE_CHECK_UNTRUSTED_SERVER", "The update server's identity could not be verified."};
    case UpdateFailure::Unreachable:
    case UpdateFailure::Transport:
        break;
    }
    // Reached by the two cases that break out of the switch. The text is general; the transport's
    // own description travels in the result's detail.
    return {"UPDATE_CHECK_FAILED_MESSAGE", "The update server could not be reached."};
}

// Empty arguments are replaced by fixed values, so neither field is ever empty when a comparison
// reads it.
CurrentRelease::CurrentRelease(std::string v, std::string b)
    : version(v.empty() ? "1.0.1" : std::move(v)), build(b.empty() ? "20260904171910" : std::move(b)) {}

UpdateCheckResult EvaluateUpdateDocument(const nlohmann::json& document, const CurrentRelease& current) {
    if (!document.is_object()) return failure(UpdateFailure::InvalidResponse);
    const auto ok = document.find("ok");
    const std::string* product = stringMember(document, "product");
    const std::string* version = stringMember(document, "version");
    // The tests run left to right, so the iterator and each pointer are checked before they are
    // read.
    if (ok == document.end() || !answersTrue(*ok) || !product || *product != "quorratone" || !version ||
        version->empty())
        return failure(UpdateFailure::InvalidResponse);

    const auto buildIt = document.find("build");
    // A named null value that outlives the reference below, letting a missing build take the same
    // path as a present one.
    const nlohmann::json absent;
    const nlohmann::json& build = buildIt != document.end() ? *buildIt : absent;
    const auto latestBuild = BuildNumberFromObject(build);
    if (!latestBuild) return failure(UpdateFailure::InvalidResponse);

    UpdateCheckResult r;
    r.currentVersion = current.version;
    r.currentBuild = current.build;
    r.latestVersion = *version;
    // Shows the build as sent, while the comparison uses the number: "0012" is displayed unchanged
    // but compares as 12.
    r.latestBuild = buildText(build);

    const int order = CompareVersions(*version, current.version);
    // The build decides only between equal versions, and an absent one (0) never announces an
    // update. Version 1.2 build 7 beats 1.2 build 5, but 1.1 build 9 does not. A current build
    // that overflows counts as 0.
    const bool available =
        order > 0 || (order == 0 && *latestBuild >= 1 && *latestBuild > BuildNumberFromString(current.build).value_or(0));
    if (!available) {
        r.kind = UpdateCheckResult::Kind::UpToDate;
        return r;
    }

    // The address is examined only for a newer release, so an unacceptable one does not disturb an
    // up-to-date answer. A missing or non-string address still yields Available, with downloadURL
    // unset.
    if (const auto url = document.find("download_url"); url != document.end() && url->is_string()) {
        const std::string& address = url->get_ref<const std::string&>();
        if (!platform::app::isHttpsUrl(address)) return failure(UpdateFailure::UnsafeDownload);
        r.downloadURL = address;
    }
    if (const std::string* notes = stringMember(document, "release_notes")) r.releaseNotes = CutReleaseNotes(*notes);
    r.kind = UpdateCheckResult::Kind::Available;
    return r;
}

UpdateCheckResult EvaluateUpdateReply(const platform::app::UrlResponse& reply, const CurrentRelease& current) {
    using Outcome = platform::app::UrlResponse::Outcome;
    switch (reply.outcome) {
    case Outcome::Completed:
        break;
    case Outcome::NotHttps:
        return failure(UpdateFailure::BadURL);
    case Outcome::TimedOut:
        return failure(UpdateFailure::TimedOut);
    case Outcome::Untrusted:
        return failure(UpdateFailure::Untrusted);
    case Outcome::TooLarge:
        return failure(UpdateFailure::InvalidResponse);
    case Outcome::Failed:
        return failure(UpdateFailure::Transport, reply.errorDescription);
    }
    // Any status outside 200–299, or an empty body, is reported as unreachable before parsing is
    // tried.
    if (reply.statusCode < 200 || reply.statusCode > 299 || reply.body.empty()) return failure(UpdateFailure::Unreachable);
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // fails the next test.
    const nlohmann::json document = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return failure(UpdateFailure::InvalidResponse);
    return EvaluateUpdateDocument(document, current);
}

}  // namespace panel
