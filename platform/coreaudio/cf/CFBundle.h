#pragma once
// Bundles: a folder with Contents/Info.plist and Contents/Resources/. A bundle is found by its
// identifier while some owner keeps it alive (the audio server keeps the plug-ins it loaded).

#include "platform/coreaudio/cf/CFURL.h"

struct OpaqueCFBundle;
using CFBundleRef = OpaqueCFBundle*;

extern "C" {
CFTypeID CFBundleGetTypeID(void);
// nullptr when the folder does not exist. A second create for the same folder returns the
// living bundle with one more reference.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// String values of the Info.plist's top level only; nullptr for other keys.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// Contents/Resources/[subDirName/]resourceName[.resourceType] when that file exists.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
}
