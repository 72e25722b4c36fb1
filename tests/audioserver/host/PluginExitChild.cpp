// A server in miniature for the exit test: it loads the plug-in, plays through it, lets the host
// go and disconnects its audio system while the plug-in's threads run on, then returns from
// main, so the plug-in's exit-time release runs last. Arguments: plug-in folder, storage folder.
// Exit status 0 only when every step worked and the process ended cleanly; 16 when a call made
// after the disconnect reached out to another server's socket instead of failing.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "audioserver/host/PluginHost.h"
#include "audioserver/host/ProcessMachine.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "platform/coreaudio/AudioHardware.h"

namespace {

std::atomic<int> calls{0};

OSStatus tone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList* out,
              const AudioTimeStamp*, void*) {
    calls.fetch_add(1, std::memory_order_relaxed);
    for (UInt32 b = 0; b < out->mNumberBuffers; ++b) {
        auto* samples = static_cast<float*>(out->mBuffers[b].mData);
        for (UInt32 i = 0; i < out->mBuffers[b].mDataByteSize / 4; ++i) samples[i] = 0.25f;
    }
    return 0;
}

// A socket where another server would listen: counts the connections made to it.
class OtherServer {
public:
    explicit OtherServer(const std::string& path) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~OtherServer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }
    int connections() const { return connections_.load(); }

private:
    // Each connection is closed at once, so a caller fails fast rather than waiting for an answer.
    void serve() {
        while (!stop_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            if (const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0) {
                connections_.fetch_add(1);
                ::close(client);
            }
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc != 3) return 10;
    const std::string socket = (std::filesystem::path(argv[2]).parent_path() / "other-server.sock").string();
    ::setenv("QUORRA_AUDIOD_SOCKET", socket.c_str(), 1);
    OtherServer other(socket);
    if (!other.listening()) return 17;
    auto& machine = audioserver::ProcessMachine::shared();
    const auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
    if (!parsed.ok()) return 11;
    machine.system.loadScenario(parsed.scenario);
    machine.scheduler.runDue();
    {
        audioserver::PluginHost host(machine.system, {argv[1], argv[2], true});
        if (!host.loadAll().empty() || host.devices().empty()) return 12;
        const AudioObjectID device = host.devices().front()->id();
        const AudioObjectPropertyAddress defaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                       kAudioObjectPropertyScopeGlobal, 0};
        if (AudioObjectSetPropertyData(kAudioObjectSystemObject, &defaultOutput, 0, nullptr, sizeof device, &device) != 0)
            return 13;
        AudioDeviceIOProcID proc = nullptr;
        if (AudioDeviceCreateIOProcID(device, &tone, nullptr, &proc) != 0 || AudioDeviceStart(device, proc) != 0) return 14;
        // The plug-in's control thread runs on real time: keep the simulation in pace with it.
        for (int i = 0; i < 20; ++i) {
            machine.scheduler.advance(50ms);
            std::this_thread::sleep_for(50ms);
        }
        AudioDeviceStop(device, proc);
        AudioDeviceDestroyIOProcID(device, proc);
        if (calls.load() == 0) return 15;
    }
    // The host's audio system goes; the plug-in's control passes go on without it until exit,
    // with time moving on so that their periodic work is due.
    coreaudio::setBackend(nullptr);
    for (int i = 0; i < 15; ++i) {
        machine.clock.advanceNanos(std::chrono::nanoseconds(200ms).count());
        std::this_thread::sleep_for(100ms);
    }
    return other.connections() == 0 ? 0 : 16;
}
