#pragma once
// Immutable strings: UTF-8 in and out. Lengths count UTF-16 code units, as callers sizing a
// conversion buffer with CFStringGetMaximumSizeForEncoding expect.

#include <optional>
#include <string>

#include "platform/coreaudio/cf/CFBase.h"

struct OpaqueCFString;
using CFStringRef = const OpaqueCFString*;
using CFStringEncoding = UInt32;

constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

extern "C" {
CFTypeID CFStringGetTypeID(void);
// nullptr for a null pointer, an unsupported encoding or bytes that are not valid in it.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFIndex CFStringGetLength(CFStringRef str);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the string and a terminating NUL; false (buffer untouched) when it does not fit.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
}

namespace coreaudio::cf {
// A string that is never freed, one per distinct text (what CFSTR gives).
CFStringRef constantString(const char* utf8);
// The string's UTF-8 text; nothing for a null string or one that cannot be converted.
std::optional<std::string> utf8String(CFStringRef str);
}  // namespace coreaudio::cf

#define CFSTR(text) (::coreaudio::cf::constantString("" text ""))
