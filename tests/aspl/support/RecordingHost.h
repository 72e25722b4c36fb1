/*
 * Stands in for the audio host in a test by handing the driver a function table whose calls land
 * in this object. Storage calls are passed on to a fake storage, while notices and
 * configuration-change requests are appended to two lists under one mutex. A test gives the table
 * out through interface() or attach(), exercises the driver, then reads copies of the lists, with
 * clear() separating one phase from the next.
 */
#pragma once
// A host for kit tests: storage from testsupport::FakeHostStorage, and a record of every
// property-changed notice and configuration-change request the driver sends.

#include <mutex>
#include <string>
#include <vector>

#include "platform/aspl/Context.h"
#include "platform/coreaudio/FourCC.h"
#include "tests/support/FakeHostStorage.h"

namespace testsupport {

class RecordingHost {
public:
    struct Notice {
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        AudioObjectPropertyElement element;
        // Compares scope and element as well, so a test that expects a whole notice is stricter
        // than count(), which ignores both.
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    struct ChangeRequest {
        AudioObjectID device;
        std::uint64_t action;
    };

    // The fake storage first installs its own table in the private scratch context. That table is
    // copied and its self pointer saved, because the copy's self becomes this object. Each storage
    // entry must then be replaced by one that swaps the saved pointer back in; an entry left as
    // copied would hand the fake storage a RecordingHost.
    RecordingHost() {
        storage.attach(scratch_);
        const aspl::HostInterface* inner = scratch_.host.load();
        host_ = *inner;  // the storage entries, which take the fake storage as `self`
        storageSelf_ = inner->self;
        host_.self = this;
        host_.CopyIntFromStorage = [](void* self, const char* key, std::int64_t* out) {
            auto* h = static_cast<RecordingHost*>(self);
            return h->inner().CopyIntFromStorage(h->storageSelf_, key, out);
        };
        host_.CopyStringFromStorage = [](void* self, const char* key, char* buffer, std::size_t capacity,
                                         std::size_t* length) {
            auto* h = static_cast<RecordingHost*>(self);
            return h->inner().CopyStringFromStorage(h->storageSelf_, key, buffer, capacity, length);
        };
        host_.WriteIntToStorage = [](void* self, const char* key, std::int64_t value) {
            auto* h = static_cast<RecordingHost*>(self);
            return h->inner().WriteIntToStorage(h->storageSelf_, key, value);
        };
        host_.WriteStringToStorage = [](void* self, const char* key, const char* value) {
            auto* h = static_cast<RecordingHost*>(self);
            return h->inner().WriteStringToStorage(h->storageSelf_, key, value);
        };
        host_.DeleteFromStorage = [](void* self, const char* key) {
            auto* h = static_cast<RecordingHost*>(self);
            return h->inner().DeleteFromStorage(h->storageSelf_, key);
        };
        // One call with several addresses becomes one notice per address, all with the same
        // object: a count of 2 adds two entries, a count of 0 none.
        host_.PropertiesChanged = [](void* self, std::uint32_t object, std::uint32_t count,
                                     const AudioObjectPropertyAddress* addresses) {
            auto* h = static_cast<RecordingHost*>(self);
            std::lock_guard lock(h->mutex_);
            for (std::uint32_t i = 0; i < count; ++i)
                h->notices_.push_back({object, addresses[i].mSelector, addresses[i].mScope, addresses[i].mElement});
            return aspl::Status{0};
        };
        // Only notes the request and reports success. Nothing here calls back into the driver to
        // carry the change out, so a test that needs it applied must do that itself.
        host_.RequestDeviceConfigurationChange = [](void* self, std::uint32_t device, std::uint64_t action, void*) {
            auto* h = static_cast<RecordingHost*>(self);
            std::lock_guard lock(h->mutex_);
            h->requests_.push_back({device, action});
            return aspl::Status{0};
        };
    }
    // The table's self and the pointers given out by interface() and attach() refer to this very
    // object, so a copy would leave them aimed at the original.
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    const aspl::HostInterface* interface() const { return &host_; }
    // The release store makes the filled-in table visible to a thread that loads the pointer with
    // acquire. The context keeps a plain pointer, so this host must outlive its use.
    void attach(aspl::Context& context) { context.host.store(&host_, std::memory_order_release); }

    // Returns a copy made under the lock, so the caller can walk it while further notices arrive.
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<ChangeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
        requests_.clear();
    }
    // Notices of `selector` on `object`, in any scope.
    std::size_t count(AudioObjectID object, AudioObjectPropertySelector selector) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& notice : notices_)
            if (notice.object == object && notice.selector == selector) ++n;
        return n;
    }

    FakeHostStorage storage;

private:
    const aspl::HostInterface& inner() const { return *scratch_.host.load(); }

    aspl::Context scratch_;
    aspl::HostInterface host_{};
    void* storageSelf_ = nullptr;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
    std::vector<ChangeRequest> requests_;
};

inline std::ostream& operator<<(std::ostream& os, const RecordingHost::Notice& n) {
    return os << "{" << n.object << " " << coreaudio::fourCCString(n.selector) << " "
              << coreaudio::fourCCString(n.scope) << " " << n.element << "}";
}

}  // namespace testsupport
