#pragma once
// The hardware interface of a process that is not the audio server: every call goes to the
// server over its Unix socket (see Wire.h). Requests wait at most five seconds for their reply.
//
// Threads: a reader thread per connection sorts replies from events; a notification thread calls
// the listeners (removal waits for a running callback of that listener, unless called from inside
// it). Each started IO proc has a pump thread that refills the stream's shared ring whenever the
// server's IO cycle has taken from it.
//
// A lost server is seen as the devices vanishing: the calls in progress and every call until a
// server answers again fail with kAudioHardwareNotRunningError; listeners of the system object's
// device list, default output and plug-in list, and of a device's alive state, hear a change.
// The notification thread then connects again every 250 ms (a call connects at once), registers
// the listeners again, and they hear the same change once more. The streams of a lost connection
// are dead: starting one fails; stopping or destroying it frees what this process holds.
// A server that serves its limit of clients refuses the connection with the status it sends.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/remote/Socket.h"
#include "platform/coreaudio/remote/Wire.h"

namespace coreaudio {

class RemoteBackend final : public Backend {
public:
    explicit RemoteBackend(std::string socketPath);
    ~RemoteBackend() override;
    RemoteBackend(const RemoteBackend&) = delete;
    RemoteBackend& operator=(const RemoteBackend&) = delete;

    // Connects now if not connected; false when there is no server.
    bool connect();
    const std::string& socketPath() const { return path_; }

    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32& outSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32& ioSize, void* out) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 size, const void* data) override;
    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                bool& outSettable) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 AudioObjectPropertyListenerProc proc, void* clientData) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    AudioObjectPropertyListenerProc proc, void* clientData) override;
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioDeviceIOProcID& outID) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus startIO(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus stopIO(AudioObjectID device, AudioDeviceIOProcID id) override;

    struct Stream;

private:
    struct Reply {
        OSStatus status = kAudioHardwareNotRunningError;
        std::vector<unsigned char> body;  // after the status
        int fds[wire::kMaxPassedFds] = {-1, -1};
        std::uint64_t generation = 0;  // the connection that answered
    };
    struct Listener {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* clientData;

        bool is(AudioObjectID o, const AudioObjectPropertyAddress& a, AudioObjectPropertyListenerProc p,
                void* data) const {
            return object == o && proc == p && clientData == data && address.mSelector == a.mSelector &&
                   address.mScope == a.mScope && address.mElement == a.mElement;
        }
    };

    // A request bound to `generation` (a stream's) fails without being sent when that connection
    // is gone, so it never reaches a later server that knows nothing of it.
    Reply call(const wire::Request& request, std::uint64_t generation = 0);
    OSStatus connectLocked();  // callMutex_ held
    void queueServerChangeLocked();  // listenMutex_ held
    void queueEventLocked(wire::Event e);
    void readerLoop(int fd, std::uint64_t generation);
    void notificationLoop();
    Stream* findStream(AudioDeviceIOProcID id, AudioObjectID device);
    void stopPump(Stream& s);
    OSStatus unknownStream();

    const std::string path_;

    // The connection; callMutex_ makes one request at a time and is taken before connMutex_.
    std::mutex callMutex_;
    std::mutex connMutex_;
    std::condition_variable replied_;
    int fd_ = -1;
    std::uint64_t generation_ = 0;
    bool alive_ = false;
    std::thread reader_;
    std::uint32_t nextSeq_ = 1;
    std::uint32_t awaitedSeq_ = 0;
    std::optional<Reply> reply_;

    // Listeners and their events.
    std::mutex listenMutex_;
    std::condition_variable listenCv_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListener_ = 1;
    std::deque<wire::Event> events_;
    std::uint64_t running_ = 0;  // listener whose callback is in progress
    bool stopNotifier_ = false;
    std::thread notifier_;
    std::thread::id notifierId_;
    bool lost_ = false;  // a connection was lost and none replaced it yet; implies !alive_

    std::mutex streamMutex_;
    std::map<AudioDeviceIOProcID, std::unique_ptr<Stream>> streams_;
};

// The process-wide connection the client calls use when no in-process backend is connected.
Backend& remoteFallback();

}  // namespace coreaudio
