/*
 * Implements reference counting, type lookup and equality for the CF-like objects. The calls turn
 * the opaque pointer into its base object through `object` and take a null result as no object:
 * nothing is counted, and the count and type queries return 0.
 */
#include "platform/coreaudio/cf/CFBase.h"

#include <string_view>

#include "platform/coreaudio/cf/CFObject.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/cf/CFURL.h"

using coreaudio::cf::object;

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
    if (auto* o = object(cf); o && !o->immortal) o->refs.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    auto* o = object(cf);
    if (!o || o->immortal) return;
    // A type can refuse deletion in onLastRelease; a bundle does so when a create has raised its
    // count again.
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && o->onLastRelease()) {
        o->magic = 0;
        delete o;
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    auto* o = object(cf);
    return o ? o->refs.load(std::memory_order_relaxed) : 0;
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    auto* o = object(cf);
    return o ? o->type : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    // Two nulls do not count as equal.
    if (a == b) return a != nullptr;
    auto* oa = object(a);
    auto* ob = object(b);
    if (!oa || !ob || oa->type != ob->type) return false;
    if (oa->type == coreaudio::cf::kStringType) {
        const char* sa = CFStringGetCStringPtr(static_cast<CFStringRef>(a), kCFStringEncodingUTF8);
        const char* sb = CFStringGetCStringPtr(static_cast<CFStringRef>(b), kCFStringEncodingUTF8);
        return std::string_view(sa) == std::string_view(sb);
    }
    if (oa->type == coreaudio::cf::kURLType) {
        if (CFURLHasDirectoryPath(static_cast<CFURLRef>(a)) != CFURLHasDirectoryPath(static_cast<CFURLRef>(b)))
            return false;
        CFStringRef pa = CFURLCopyFileSystemPath(static_cast<CFURLRef>(a), kCFURLPOSIXPathStyle);
        CFStringRef pb = CFURLCopyFileSystemPath(static_cast<CFURLRef>(b), kCFURLPOSIXPathStyle);
        // The paths are strings, so this recursion goes no deeper than the string branch above.
        const bool same = CFEqual(pa, pb);
        CFRelease(pa);
        CFRelease(pb);
        return same;
    }
    return false;
}

}  // extern "C"
