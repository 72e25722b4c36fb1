#pragma once
// Four-character codes: the selectors, scopes, classes and status codes of the hardware interface.

#include <string>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace coreaudio {

constexpr UInt32 fourCC(const char (&c)[5]) {
    return (static_cast<UInt32>(static_cast<UInt8>(c[0])) << 24) |
           (static_cast<UInt32>(static_cast<UInt8>(c[1])) << 16) |
           (static_cast<UInt32>(static_cast<UInt8>(c[2])) << 8) | static_cast<UInt32>(static_cast<UInt8>(c[3]));
}

// "'dev#'" for a printable code, the decimal number otherwise (log lines and test names).
inline std::string fourCCString(UInt32 code) {
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = static_cast<char>((code >> shift) & 0xFF);
        if (ch < 0x20 || ch > 0x7E) return std::to_string(static_cast<SInt32>(code));
        s += ch;
    }
    return s + "'";
}

}  // namespace coreaudio
