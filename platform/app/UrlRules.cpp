/*
 * Decides whether a string is an https URL by character tests alone, without resolving or decoding
 * anything. `isHttpsUrl` checks the scheme, scans the whole string, cuts out the authority and
 * splits it into host and port, which `validHost` and `validPort` then judge. One failed test
 * refuses the URL.
 */
#include <cctype>

#include "platform/app/UrlLoading.h"

namespace platform::app {

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool validPort(std::string_view port) {
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
    // test.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool validHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {  // an IPv6 literal
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        return true;
    }
    for (char c : host)
        if (!isAsciiAlnum(c) && c != '-' && c != '.') return false;
    return host.front() != '.' && host.front() != '-';
}

}  // namespace

bool isHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    // Blanks, control characters and backslashes make browsers and parsers disagree on the host.
    for (char c : url) {
        // char may be signed: without the cast a UTF-8 byte in the path could be negative and
        // count as a control character.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\') return false;
    }
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    for (char c : authority)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    std::string_view host = authority;
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // Only a colon after the closing bracket starts a port: in `[::1]` the last colon belongs to
    // the address, in `[::1]:443` it follows the bracket and 443 is the port.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        if (!validPort(authority.substr(colon + 1))) return false;
        host = authority.substr(0, colon);
    }
    return validHost(host);
}

}  // namespace platform::app
