#pragma once
// One connected client of the server: reads its requests on its own thread and answers them;
// owns the client's listener registrations and streams on the audio system.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/remote/Wire.h"

namespace audioserver {

class ClientSession {
public:
    ClientSession(coreaudio::Backend& system, int fd, pid_t pid);
    ~ClientSession();  // disconnect() and join
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    void start();
    // Wakes the session's thread; it removes the client's registrations and ends.
    void disconnect();
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    struct Listener;
    struct Stream;

private:
    void run();
    void serve(const coreaudio::wire::Request& q);
    void reply(std::uint32_t seq, OSStatus status, const coreaudio::wire::Writer& body = {},
               std::span<const int> passFds = {});
    bool send(const coreaudio::wire::Header& h, const std::vector<unsigned char>& payload,
              std::span<const int> passFds = {});
    void cleanUp();
    static OSStatus onPropertyChanged(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                      void* listener);

    coreaudio::Backend& system_;
    const int fd_;
    const pid_t pid_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::mutex sendMutex_;  // replies (session thread) and events (notification thread)

    // Session thread only.
    std::map<std::uint64_t, std::unique_ptr<Listener>> listeners_;
    std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
    std::uint64_t nextStream_ = 1;
};

}  // namespace audioserver
