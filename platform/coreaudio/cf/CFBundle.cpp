/*
 * Opens bundle folders and answers questions about their identifier, Info.plist strings and
 * resource files. A registry under one mutex lists the living bundles, so creating the same path
 * again returns the existing object with one more reference, and a lookup by identifier can find
 * it. The registry owns no references: the last release takes the bundle off the list through
 * onLastRelease before it is deleted. Info and identifier are filled during creation and only read
 * afterwards.
 */
#include "platform/coreaudio/cf/CFBundle.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/coreaudio/cf/CFObject.h"
#include "platform/coreaudio/cf/InfoPlist.h"

struct OpaqueCFBundle : coreaudio::cf::Object {
    OpaqueCFBundle() : Object(coreaudio::cf::kBundleType) {}
    ~OpaqueCFBundle() override {
        for (auto& [key, value] : info) CFRelease(value);
        // `identifier` holds a reference of its own beside the one in `info`; it is null when the
        // plist names none, which CFRelease ignores.
        CFRelease(identifier);
    }
    bool onLastRelease() override;

    std::string path;
    CFStringRef identifier = nullptr;
    // The transparent comparator allows a lookup by string_view, without building a std::string
    // for the key.
    std::map<std::string, CFStringRef, std::less<>> info;
};

namespace {

using coreaudio::cf::as;
using coreaudio::cf::kBundleType;

struct Registry {
    std::mutex mutex;
    std::vector<OpaqueCFBundle*> living;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string pathOf(CFURLRef url) {
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    std::string out = p ? p : "";
    CFRelease(s);
    return out;
}

OpaqueCFBundle* bundle(CFBundleRef b) { return as<OpaqueCFBundle>(b, kBundleType); }

}  // namespace

bool OpaqueCFBundle::onLastRelease() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // A create for the same folder may have revived it between the count reaching 0 and here.
    if (refs.load(std::memory_order_acquire) > 0) return false;
    std::erase(reg.living, this);
    return true;
}

extern "C" {

CFTypeID CFBundleGetTypeID(void) { return kBundleType; }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    if (!bundleURL) return nullptr;
    const std::string path = pathOf(bundleURL);
    if (path.empty() || !isDirectory(path)) return nullptr;
    auto& reg = registry();
    // Held until the new bundle is listed, file reading included; otherwise two threads could each
    // build an object for one path.
    std::lock_guard lock(reg.mutex);
    // Paths compare as text, just as pathOf returned them; nothing here resolves symbolic links.
    for (auto* b : reg.living)
        if (b->path == path) {
            b->refs.fetch_add(1, std::memory_order_acq_rel);
            return b;
        }
    auto* b = new OpaqueCFBundle;
    b->path = path;
    // A folder whose Info.plist cannot be opened still becomes a bundle, with no info and no
    // identifier.
    std::ifstream in(path + "/Contents/Info.plist");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& [key, value] : coreaudio::cf::readInfoPlistStrings(text.str()))
            if (CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8))
                b->info.emplace(key, s);
    }
    if (auto it = b->info.find("CFBundleIdentifier"); it != b->info.end())
        b->identifier = static_cast<CFStringRef>(CFRetain(it->second));
    reg.living.push_back(b);
    return b;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!bundleID) return nullptr;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto* b : reg.living)
        if (b->refs.load(std::memory_order_acquire) > 0 && b->identifier && CFEqual(b->identifier, bundleID)) return b;
    return nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef b) {
    auto* x = bundle(b);
    // Borrowed from the bundle: the caller must retain it if it has to outlast the bundle.
    return x ? x->identifier : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef b, CFStringRef key) {
    auto* x = bundle(b);
    const char* k = CFStringGetCStringPtr(key, kCFStringEncodingUTF8);
    if (!x || !k) return nullptr;
    auto it = x->info.find(std::string_view(k));
    return it == x->info.end() ? nullptr : it->second;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef b) {
    auto* x = bundle(b);
    if (!x) return nullptr;
    CFStringRef p = CFStringCreateWithCString(nullptr, x->path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true);
    CFRelease(p);
    return url;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef b, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    auto* x = bundle(b);
    const char* name = CFStringGetCStringPtr(resourceName, kCFStringEncodingUTF8);
    if (!x || !name || !*name) return nullptr;
    std::string file = x->path + "/Contents/Resources/";
    if (const char* sub = CFStringGetCStringPtr(subDirName, kCFStringEncodingUTF8); sub && *sub) file += std::string(sub) + "/";
    file += name;
    if (const char* type = CFStringGetCStringPtr(resourceType, kCFStringEncodingUTF8); type && *type) {
        // The type may come with or without its dot: name "icon" and subfolder "en" with type
        // "icns" or ".icns" both end in Contents/Resources/en/icon.icns.
        if (*type != '.') file += '.';
        file += type;
    }
    // A subfolder of ".." puts "/../" in the path and yields null, as does a path that is not a
    // regular file.
    if (file.find("/../") != std::string::npos || !isFile(file)) return nullptr;
    CFStringRef p = CFStringCreateWithCString(nullptr, file.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, false);
    CFRelease(p);
    return url;
}

}  // extern "C"
