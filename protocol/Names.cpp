/*
 * Builds a shared object's name from one slash, the cleaned environment prefix and the base,
 * reading the environment afresh on each call.
 */
#include "protocol/Names.h"

#include <cstdlib>

namespace rt {

std::string ipcPrefix() {
    const char* raw = std::getenv(kIpcPrefixEnv);
    std::string prefix = raw ? raw : "";
    for (char& c : prefix) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        if (!safe) c = '_';
    }
    return prefix;
}

std::string ipcName(std::string_view base) {
    // With the prefix "t/1", "/Name" becomes "/t_1Name".
    if (!base.empty() && base.front() == '/') base.remove_prefix(1);
    std::string name = "/";
    name += ipcPrefix();
    name += base;
    return name;
}

}  // namespace rt
