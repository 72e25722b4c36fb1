#pragma once
// One property value on its way to a caller: plain bytes (a scalar or a record), a list of
// fixed-size elements, or an object reference (string, URL, workgroup) that is created or
// retained only when the value is actually delivered, so a failed call leaks nothing.

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/Workgroup.h"

namespace audioserver {

class PropertyValue {
public:
    enum class Kind { Bytes, List, String, Url, Workgroup };

    template <class T>
    static PropertyValue scalar(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        PropertyValue p(Kind::Bytes);
        p.bytes_.resize(sizeof(T));
        std::memcpy(p.bytes_.data(), &v, sizeof(T));
        return p;
    }
    template <class T>
    static PropertyValue list(const std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        PropertyValue p(Kind::List);
        p.elementSize_ = sizeof(T);
        p.bytes_.resize(sizeof(T) * v.size());
        if (!v.empty()) std::memcpy(p.bytes_.data(), v.data(), p.bytes_.size());
        return p;
    }
    static PropertyValue record(std::vector<unsigned char> bytes) {
        PropertyValue p(Kind::Bytes);
        p.bytes_ = std::move(bytes);
        return p;
    }
    static PropertyValue string(std::string utf8) {
        PropertyValue p(Kind::String);
        p.text_ = std::move(utf8);
        return p;
    }
    static PropertyValue url(std::string path) {
        PropertyValue p(Kind::Url);
        p.text_ = std::move(path);
        return p;
    }
    static PropertyValue workgroup(os_workgroup_t wg) {
        PropertyValue p(Kind::Workgroup);
        p.workgroup_ = wg;
        return p;
    }

    PropertyValue() : PropertyValue(Kind::Bytes) {}

    Kind kind() const { return kind_; }
    UInt32 size() const;
    // Writes the value into `out`, which has room for `ioSize` bytes, and sets `ioSize` to what
    // was written. A list writes the whole elements that fit; anything else needs its full size.
    OSStatus deliver(UInt32& ioSize, void* out) const;

private:
    explicit PropertyValue(Kind k) : kind_(k) {}

    Kind kind_;
    std::vector<unsigned char> bytes_;
    UInt32 elementSize_ = 1;
    std::string text_;
    os_workgroup_t workgroup_ = nullptr;
};

}  // namespace audioserver
