/*
 * Keeps file paths as plain text with a directory flag and never touches the file system. The
 * create calls end in make, which refuses empty paths and embedded NULs and strips trailing
 * slashes, so the copy and query calls can count on a non-empty path in that form.
 */
#include "platform/coreaudio/cf/CFURL.h"

#include <cstring>
#include <string>

#include "platform/coreaudio/cf/CFObject.h"

struct OpaqueCFURL : coreaudio::cf::Object {
    OpaqueCFURL(std::string p, bool dir) : Object(coreaudio::cf::kURLType), path(std::move(p)), directory(dir) {}
    std::string path;  // no trailing slash except for "/"
    // Whatever the creator passed; a trailing slash in the path does not set it.
    bool directory;
};

namespace {

using coreaudio::cf::as;
using coreaudio::cf::kURLType;

// "/a//" becomes "/a", and "//" stops at "/" because one character is kept.
std::string normalise(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

CFURLRef make(std::string path, bool directory) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    return new OpaqueCFURL(normalise(std::move(path)), directory);
}

const OpaqueCFURL* url(CFURLRef u) { return as<const OpaqueCFURL>(u, kURLType); }

}  // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void) { return kURLType; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style, Boolean isDirectory) {
    const char* p = CFStringGetCStringPtr(filePath, kCFStringEncodingUTF8);
    if (!p || style != kCFURLPOSIXPathStyle) return nullptr;
    return make(p, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (!buffer || bufLen <= 0) return nullptr;
    std::string p(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
    // The length may include a terminator; the path ends at the first NUL.
    if (auto nul = p.find('\0'); nul != std::string::npos) p.resize(nul);
    // Made only to test for valid UTF-8, since the copy calls later build strings from the path.
    CFStringRef check = CFStringCreateWithCString(nullptr, p.c_str(), kCFStringEncodingUTF8);
    if (!check) return nullptr;
    CFRelease(check);
    return make(std::move(p), isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef base, CFStringRef component, Boolean isDirectory) {
    const auto* u = url(base);
    const char* c = CFStringGetCStringPtr(component, kCFStringEncodingUTF8);
    if (!u || !c) return nullptr;
    std::string p = u->path;
    // back() needs a non-empty path, which make ensures. "/" plus "a" gives "/a", "/x" plus "a"
    // gives "/x/a".
    if (p.back() != '/') p += '/';
    p += c;
    return make(std::move(p), isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef u, CFURLPathStyle style) {
    const auto* x = url(u);
    if (!x || style != kCFURLPOSIXPathStyle) return nullptr;
    return CFStringCreateWithCString(nullptr, x->path.c_str(), kCFStringEncodingUTF8);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef u) {
    const auto* x = url(u);
    if (!x) return nullptr;
    const auto slash = x->path.rfind('/');
    // The root is returned whole, as the text after its slash is empty; "/x/b.txt" gives "b.txt".
    const std::string last = (slash == std::string::npos || x->path == "/") ? x->path : x->path.substr(slash + 1);
    return CFStringCreateWithCString(nullptr, last.c_str(), kCFStringEncodingUTF8);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef u, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    const auto* x = url(u);
    if (!x || !buffer || maxBufLen <= 0 || x->path.size() + 1 > static_cast<std::size_t>(maxBufLen)) return false;
    std::memcpy(buffer, x->path.c_str(), x->path.size() + 1);
    return true;
}

Boolean CFURLHasDirectoryPath(CFURLRef u) {
    const auto* x = url(u);
    return x && x->directory;
}

}  // extern "C"
