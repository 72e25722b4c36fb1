#pragma once
// The audio server's socket: serves the hardware-interface calls of other processes of this
// user against an audio system (see platform/coreaudio/remote/Wire.h for the protocol).
//
// One accept thread and one thread per client, all owned and joined here. A client's listeners
// are registered on the audio system and delivered to it as events; its IO procs become IO procs
// of the server that read the client's shared ring. A malformed request gets an error reply; a
// frame that cannot be read (wrong version, oversized) gets one too and ends that client only.
// A client that goes away has its listeners and streams removed. Beyond kMaxClients connected
// clients a new one is refused: it gets a reply with kAudioHardwareNotReadyError instead of a
// thread, and the server logs it.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/coreaudio/Backend.h"

namespace audioserver {

class ClientSession;

class Server {
public:
    static constexpr std::size_t kMaxClients = 64;

    Server(coreaudio::Backend& system, std::string socketPath);
    ~Server();  // stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the socket (mode 0600, in a directory only this user can write). False with
    // `error` set when it cannot, or when a server already answers on the path.
    bool start(std::string& error);
    // Disconnects every client (their listeners and streams removed), removes the socket and
    // joins every thread.
    void stop();

    std::size_t clientCount() const;
    const std::string& socketPath() const { return path_; }

private:
    void acceptLoop();
    // The number of sessions still serving, after the finished ones are joined and dropped.
    std::size_t reapFinished();

    coreaudio::Backend& system_;
    const std::string path_;
    int listenFd_ = -1;
    int stopFd_ = -1;  // eventfd that ends the accept loop
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::list<std::unique_ptr<ClientSession>> sessions_;
};

}  // namespace audioserver
