#pragma once
// The reference-counted object base of the CF-like layer. "Create" and "Copy" functions return
// an object with a reference the caller releases; "Get" functions return one the caller does
// not own. CFRetain and CFRelease are thread-safe; CFRelease(nullptr) is ignored.

#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"

using CFIndex = long;
using CFTypeID = unsigned long;
using CFTypeRef = const void*;
struct OpaqueCFAllocator;
using CFAllocatorRef = const OpaqueCFAllocator*;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
constexpr CFIndex kCFNotFound = -1;

extern "C" {
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
// Strings compare by content, URLs by path and directory flag, anything else by identity.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
}
