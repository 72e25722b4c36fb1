#pragma once
// Loading a document from the network and opening an address in the user's browser. Both speak
// https only: the loader checks the server's certificate and host name and refuses anything else,
// and the opener opens nothing that is not an https URL. The Linux backends are in
// platform/app/qt; tests load from a local server and record what would be opened.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::app {

struct UrlRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 10.0;  // the whole request, connection to last byte
    std::size_t maxBodyBytes = 64 * 1024;  // a longer body aborts the request
};

struct UrlResponse {
    enum class Outcome {
        Completed,  // a response arrived; `statusCode` and `body` hold it
        NotHttps,   // the address was refused before anything was sent
        TimedOut,
        Untrusted,  // the server's certificate or host name did not check out
        TooLarge,   // the body passed `maxBodyBytes`
        Failed,     // any other transport failure; `errorDescription` says which
    };
    Outcome outcome = Outcome::Failed;
    int statusCode = 0;  // 0: no status arrived
    std::string body;
    std::string errorDescription;
};

class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    // Starts a GET. `completion` runs exactly once, on the main thread, never inside `load`.
    virtual void load(UrlRequest request, std::function<void(UrlResponse)> completion) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens `url` with the desktop when it is an https URL; false, with nothing opened, otherwise.
    virtual bool open(const std::string& url) = 0;
};

// An absolute https URL with a host, no user part and no blank or control character.
bool isHttpsUrl(std::string_view url);

}  // namespace platform::app
