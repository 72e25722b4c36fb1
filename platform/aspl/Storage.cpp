/*
 * Forwards typed reads, writes and deletes to the host's function table. Each operation takes its
 * own HostLease from the shared Context and holds it until it returns, so the host is looked up
 * afresh every time. A null host and a non-zero host status both come back as false, and a failed
 * read carries zero or an empty string with it.
 */
#include "platform/aspl/Storage.h"

#include <vector>

namespace aspl {

std::pair<std::int64_t, bool> Storage::ReadInt(const std::string& key) const {
    const HostLease lease(*context_);
    const HostInterface* host = lease.get();
    std::int64_t value = 0;
    if (host == nullptr || host->CopyIntFromStorage(host->self, key.c_str(), &value) != 0) return {0, false};
    return {value, true};
}

bool Storage::WriteInt(const std::string& key, std::int64_t value) {
    const HostLease lease(*context_);
    const HostInterface* host = lease.get();
    return host != nullptr && host->WriteIntToStorage(host->self, key.c_str(), value) == 0;
}

std::pair<std::string, bool> Storage::ReadString(const std::string& key) const {
    const HostLease lease(*context_);
    const HostInterface* host = lease.get();
    if (host == nullptr) return {{}, false};
    std::vector<char> buffer(256);
    std::size_t length = 0;
    if (host->CopyStringFromStorage(host->self, key.c_str(), buffer.data(), buffer.size(), &length) != 0)
        return {{}, false};
    if (length >= buffer.size()) {  // longer than the first guess: ask again with room for all of it
        // The extra byte leaves room for a terminator: a length of 255 fits the first 256 bytes,
        // while 256 asks again with 257.
        buffer.resize(length + 1);
        if (host->CopyStringFromStorage(host->self, key.c_str(), buffer.data(), buffer.size(), &length) != 0)
            return {{}, false};
    }
    // The value can grow between the two calls, so the length is capped at size - 1 to keep the
    // copy inside the buffer.
    return {std::string(buffer.data(), length < buffer.size() ? length : buffer.size() - 1), true};
}

bool Storage::WriteString(const std::string& key, const std::string& value) {
    const HostLease lease(*context_);
    const HostInterface* host = lease.get();
    return host != nullptr && host->WriteStringToStorage(host->self, key.c_str(), value.c_str()) == 0;
}

bool Storage::Delete(const std::string& key) {
    const HostLease lease(*context_);
    const HostInterface* host = lease.get();
    return host != nullptr && host->DeleteFromStorage(host->self, key.c_str()) == 0;
}

}  // namespace aspl
