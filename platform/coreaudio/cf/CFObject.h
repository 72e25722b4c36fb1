#pragma once
// Internal: the header every object of the CF-like layer starts with.

#include <atomic>

#include "platform/coreaudio/cf/CFBase.h"

namespace coreaudio::cf {

enum TypeID : CFTypeID { kStringType = 1, kURLType = 2, kBundleType = 3 };

struct Object {
    static constexpr std::uint32_t kMagic = 0x43464f42;  // "CFOB"

    explicit Object(CFTypeID t) : type(t) {}
    virtual ~Object() = default;
    // Called when the last reference goes, before deletion (a bundle leaves the registry here).
    virtual bool onLastRelease() { return true; }

    std::uint32_t magic = kMagic;
    CFTypeID type;
    bool immortal = false;
    std::atomic<long> refs{1};
};

inline Object* object(CFTypeRef cf) {
    auto* o = static_cast<Object*>(const_cast<void*>(cf));
    return o && o->magic == Object::kMagic ? o : nullptr;
}

template <class T>
T* as(CFTypeRef cf, CFTypeID type) {
    Object* o = object(cf);
    return o && o->type == type ? static_cast<T*>(o) : nullptr;
}

}  // namespace coreaudio::cf
