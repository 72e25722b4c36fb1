/*
 * An in-memory key store sits behind a table of host callbacks, which the constructor fills with
 * captureless lambdas. Each storage callback gets its fake back through the `self` pointer, so
 * reads, writes and deletes all work on the public `values` map, which a test can also fill or
 * inspect directly. Writes also log their key in `writeOrder`. Attaching publishes the table's
 * address in the context, so the fake has to outlive that use. Nothing here locks the containers.
 */
#pragma once
// An in-memory host for the kit's storage, standing where the audio server's host interface
// would be. Attach it to a context to make storage ready; detach to make it not ready again.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/aspl/Context.h"

namespace testsupport {

class FakeHostStorage {
public:
    using Value = std::variant<std::int64_t, std::string>;

    FakeHostStorage() {
        // The table points back at this very object: a copied or moved fake would carry a `self`
        // that still names the original.
        host_.self = this;
        host_.PropertiesChanged = [](void*, std::uint32_t, std::uint32_t, const AudioObjectPropertyAddress*) {
            return aspl::Status{0};
        };
        host_.CopyIntFromStorage = [](void* self, const char* key, std::int64_t* out) {
            auto& stored = static_cast<FakeHostStorage*>(self)->values;
            auto it = stored.find(key);
            // A value of the other type counts as missing: status 1 is returned and the output is
            // left untouched.
            if (it == stored.end() || !std::holds_alternative<std::int64_t>(it->second)) return aspl::Status{1};
            *out = std::get<std::int64_t>(it->second);
            return aspl::Status{0};
        };
        host_.CopyStringFromStorage = [](void* self, const char* key, char* buffer, std::size_t capacity,
                                         std::size_t* length) {
            auto& stored = static_cast<FakeHostStorage*>(self)->values;
            auto it = stored.find(key);
            if (it == stored.end() || !std::holds_alternative<std::string>(it->second)) return aspl::Status{1};
            const auto& s = std::get<std::string>(it->second);
            *length = s.size();
            // `length` has already received the full size, even when the text is cut. With "hello"
            // and a capacity of 4, n is 3, the buffer holds "hel" plus the terminator, and the
            // length says 5. A capacity of 0 writes no byte, and the test also keeps `capacity -
            // 1` from wrapping.
            if (capacity > 0) {
                const std::size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
                std::memcpy(buffer, s.data(), n);
                buffer[n] = '\0';
            }
            return aspl::Status{0};
        };
        host_.WriteIntToStorage = [](void* self, const char* key, std::int64_t value) {
            auto* fake = static_cast<FakeHostStorage*>(self);
            fake->values[key] = value;
            // Rewriting a key logs it again, while deleting one neither logs nor removes entries.
            fake->writeOrder.emplace_back(key);
            return aspl::Status{0};
        };
        host_.WriteStringToStorage = [](void* self, const char* key, const char* value) {
            auto* fake = static_cast<FakeHostStorage*>(self);
            fake->values[key] = std::string(value);
            fake->writeOrder.emplace_back(key);
            return aspl::Status{0};
        };
        host_.DeleteFromStorage = [](void* self, const char* key) {
            static_cast<FakeHostStorage*>(self)->values.erase(key);
            return aspl::Status{0};
        };
        host_.RequestDeviceConfigurationChange = [](void*, std::uint32_t, std::uint64_t, void*) { return aspl::Status{0}; };
    }

    // Release order lets a thread that loads the pointer with acquire see the table as the
    // constructor filled it.
    void attach(aspl::Context& context) { context.host.store(&host_, std::memory_order_release); }
    static void detach(aspl::Context& context) { context.host.store(nullptr, std::memory_order_release); }

    std::map<std::string, Value> values;
    std::vector<std::string> writeOrder;

private:
    aspl::HostInterface host_{};
};

}  // namespace testsupport
