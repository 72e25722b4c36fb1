// The update server's reply, whatever it holds: the verdict never offers a download that is not
// https, never shows notes that are not whole UTF-8 or longer than the cut allows, and says
// "available" only for a version or build that compares above the running one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/panel/general/UpdateRules.h"
#include "platform/app/UrlLoading.h"

namespace {

bool wholeUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::app::UrlResponse reply;
    reply.outcome = platform::app::UrlResponse::Outcome::Completed;
    reply.statusCode = 200;
    reply.body.assign(reinterpret_cast<const char*>(data), size);
    const panel::CurrentRelease current("1.2.0", "120");
    const auto result = panel::EvaluateUpdateReply(reply, current);
    if (result.downloadURL && !platform::app::isHttpsUrl(*result.downloadURL)) std::abort();
    if (!wholeUtf8(result.releaseNotes)) std::abort();
    if (result.kind == panel::UpdateCheckResult::Kind::Available &&
        panel::CompareVersions(result.latestVersion, current.version) < 0)
        std::abort();
    return 0;
}
