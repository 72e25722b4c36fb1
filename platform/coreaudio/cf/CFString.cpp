/*
 * Holds immutable text as UTF-8 together with its length in UTF-16 units. Creation from bytes,
 * from a C string or as a constant goes through make, which checks the bytes once, so the readers
 * below can rely on well-formed text without embedded NULs. Readers look the object up by its type
 * tag, and a null or an object of another type gives 0, false or nullptr. The table of interned
 * constants and its mutex are the shared mutable state.
 */
#include "platform/coreaudio/cf/CFString.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/coreaudio/cf/CFObject.h"

struct OpaqueCFString : coreaudio::cf::Object {
    OpaqueCFString(std::string text, CFIndex units)
        : Object(coreaudio::cf::kStringType), utf8(std::move(text)), utf16Length(units) {}
    std::string utf8;
    // Counted once at creation: "é" is 2 bytes and 1 unit, while U+1F600 is 4 bytes and 2 units.
    CFIndex utf16Length;
};

namespace {

using coreaudio::cf::as;
using coreaudio::cf::kStringType;

// UTF-16 code units of well-formed UTF-8, or -1 when it is not well-formed (overlong forms,
// surrogates and values past U+10FFFF included).
CFIndex utf16Units(std::string_view s) {
    CFIndex units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (b0 < 0x80) {
            len = 1;
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            return -1;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end, such
        // as E2 82, fails here instead of reading past the buffer.
        if (i + len > s.size()) return -1;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return -1;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which
            // is U+20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Indexed by sequence length. C0 80 decodes to 0, below the 0x80 minimum for two bytes,
        // and is refused as overlong.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

CFStringRef make(std::string_view bytes, CFStringEncoding encoding) {
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return nullptr;
    if (encoding == kCFStringEncodingASCII)
        for (char ch : bytes)
            if (static_cast<unsigned char>(ch) >= 0x80) return nullptr;
    // The text is later handed out as a C string, where an embedded NUL would cut it short.
    if (bytes.find('\0') != std::string_view::npos) return nullptr;
    const CFIndex units = utf16Units(bytes);
    if (units < 0) return nullptr;
    return new OpaqueCFString(std::string(bytes), units);
}

}  // namespace

extern "C" {

CFTypeID CFStringGetTypeID(void) { return kStringType; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    return make(cStr, encoding);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    // A null pointer is accepted with a zero count and gives an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    return make(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes)), encoding);
}

CFIndex CFStringGetLength(CFStringRef str) {
    auto* s = as<const OpaqueCFString>(str, kStringType);
    return s ? s->utf16Length : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return kCFNotFound;
    if (encoding == kCFStringEncodingASCII) return length;
    if (encoding != kCFStringEncodingUTF8) return kCFNotFound;
    // Keeps the multiplication by 3 within a 64-bit CFIndex.
    if (length > (static_cast<CFIndex>(1) << 60)) return kCFNotFound;
    return length * 3;  // a UTF-16 unit never needs more than 3 bytes (a surrogate pair needs 4 for 2)
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    auto* s = as<const OpaqueCFString>(str, kStringType);
    if (!s || !buffer || bufferSize <= 0) return false;
    // A multi-byte sequence has fewer units than bytes (2 to 1, 3 to 1, 4 to 2), so equal counts
    // mean pure ASCII.
    if (encoding == kCFStringEncodingASCII && static_cast<std::size_t>(s->utf16Length) != s->utf8.size()) return false;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return false;
    if (s->utf8.size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
    std::memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    auto* s = as<const OpaqueCFString>(str, kStringType);
    if (!s || encoding != kCFStringEncodingUTF8) return nullptr;
    // Points into the object, so it is valid only while the string lives.
    return s->utf8.c_str();
}

}  // extern "C"

namespace coreaudio::cf {

CFStringRef constantString(const char* utf8) {
    // Never destroyed: the constants outlive every static that might still hold one.
    static auto* mutex = new std::mutex;
    static auto* interned = new std::map<std::string, CFStringRef, std::less<>>;
    // Held across lookup and insertion, so two threads asking for the same text get one object.
    std::lock_guard lock(*mutex);
    if (auto it = interned->find(std::string_view(utf8)); it != interned->end()) return it->second;
    CFStringRef s = make(utf8, kCFStringEncodingUTF8);
    if (!s) return nullptr;
    object(s)->immortal = true;
    interned->emplace(utf8, s);
    return s;
}

}  // namespace coreaudio::cf

namespace coreaudio::cf {

std::optional<std::string> utf8String(CFStringRef str) {
    if (str == nullptr) return std::nullopt;
    // Worst case plus the NUL: length 3 gives 10 bytes. A failed size of -1 becomes 0 and is
    // refused next.
    const CFIndex room = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
    if (room < 1) return std::nullopt;
    std::string text(static_cast<std::size_t>(room), '\0');
    if (!CFStringGetCString(str, text.data(), room, kCFStringEncodingUTF8)) return std::nullopt;
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace coreaudio::cf
