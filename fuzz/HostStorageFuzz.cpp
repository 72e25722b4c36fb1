// A host storage file with arbitrary contents: loading it either keeps what parses as the
// documented shape or starts empty, and every kept value reads back as the one type it has.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audioserver/host/HostStorage.h"

namespace {

std::string scratchPath() {
    static const std::string path = "/tmp/quorra-fuzz-storage-" + std::to_string(getpid()) + ".json";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    audioserver::HostStorage storage(path);
    for (const char* key : {"", "OutputDeviceUID", "LearnedScalar", "PllEnabled", "IdleTimeout"}) {
        const auto asInt = storage.readInt(key);
        const auto asString = storage.readString(key);
        if (asInt && asString) std::abort();
    }
    (void)storage.size();
    std::remove(path.c_str());
    return 0;
}
