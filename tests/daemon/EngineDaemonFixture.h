#pragma once
// A real quorra-audiod with the test process as its application: the engine client talks to the
// plug-in through the shared block and semaphores, under a shared-name prefix of this test only,
// and reaches the hardware interface through the daemon's socket. The names outlive the daemon
// (as they outlive the audio server on the real platform), so TearDown removes them after the
// daemon has stopped.

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/EngineClient.h"
#include "app/engine/EngineLog.h"
#include "audioserver/clients/SignalSource.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/cf/CFString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/daemon/DaemonFixture.h"

namespace daemontest {

inline const std::string kSpeakersUID = "QuorraSim:BuiltInSpeakers";
inline const std::string kUsbUID = "QuorraSim:USBInterface4x4";
inline const std::string kVirtualUID{rt::kVirtualDeviceUID};

// Refreshes the snapshot until `done` holds for it, every 5 ms; the time it took, or nullopt
// when `limit` passed first.
template <class F>
std::optional<std::chrono::milliseconds> awaitSnapshot(F done, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        QuorraToneRTUpdateStatsSnapshot();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (QuorraToneRTIsStatsAvailable() && done(engine::snapshot())) return elapsed;
        if (elapsed > limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class EngineDaemonFixture : public DaemonFixture {
protected:
    void SetUp() override {
        // Under the process's own prefix (unique per run, see TestMain), so names an aborted
        // earlier run left are never met and the process's exit removes what this one leaves.
        static const std::string process =
            std::getenv(rt::kIpcPrefixEnv) ? std::getenv(rt::kIpcPrefixEnv) : "qtlsuite" + std::to_string(getpid()) + "_";
        static int run = 0;
        prefix_ = process + "suite" + std::to_string(++run) + "_";
        setenv(rt::kIpcPrefixEnv, prefix_.c_str(), 1);  // inherited by the daemon and its players
        engine::resetSnapshotState();
        engine::log::setSink(&EngineDaemonFixture::collect, this);
        DaemonFixture::SetUp();
    }

    void TearDown() override {
        sources_.clear();  // their IO procs stop while the daemon still answers
        DaemonFixture::TearDown();
        engine::log::setSink(nullptr, nullptr);
        engine::resetSnapshotState();
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName, rt::kSharedBufferShmName})
            shm_unlink(rt::ipcName(name).c_str());
        for (auto name : {rt::kControlWakeSemName, rt::kDeviceConfigWakeSemName}) sem_unlink(rt::ipcName(name).c_str());
        unsetenv(rt::kIpcPrefixEnv);
    }

    // A clean stop (exit status 0), `whileStopped`, and a fresh daemon on the same folders and
    // names.
    void restartDaemon(const std::function<void()>& whileStopped = {}) {
        sources_.clear();
        scoped_.reset();
        backend_.reset();
        ASSERT_EQ(stopDaemon(), 0);
        if (whileStopped) whileStopped();
        if (::testing::Test::HasFatalFailure()) return;
        forgetLiveFields();
        startDaemon();
        backend_ = std::make_unique<coreaudio::RemoteBackend>(socket_);
        scoped_ = std::make_unique<coreaudio::ScopedBackend>(*backend_);
    }

    // --- the hardware, as the application sees it ---

    static AudioObjectID deviceWithUID(const std::string& uid) {
        for (AudioObjectID id : GetAllDeviceIDs())
            if (GetDeviceUID(id) == uid) return id;
        return 0;
    }

    static UInt32 isRunning(AudioObjectID device) {
        const AudioObjectPropertyAddress where{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
        UInt32 v = 0, size = sizeof v;
        return AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, &v) == 0 ? v : 0xFFFFFFFFu;
    }

    static bool makeDefaultOutput(AudioObjectID device) {
        const AudioObjectPropertyAddress where{kAudioHardwarePropertyDefaultOutputDevice,
                                               kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        return AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof device, &device) == 0;
    }

    // Starts a client playing `signal` into `device`; it plays until the test ends.
    audioserver::SignalSource* play(AudioObjectID device, const audioserver::TestSignal& signal) {
        auto source = audioserver::SignalSource::fromSignal(signal, 48000);
        if (!source || source->start(device) != 0) return nullptr;
        sources_.push_back(std::move(source));
        return sources_.back().get();
    }

    // The system plays through the virtual device, a client plays into it, and the plug-in plays
    // the mix on the speakers.
    void startStreaming(const audioserver::TestSignal& signal = {audioserver::TestSignal::Kind::Silence}) {
        virtual_ = deviceWithUID(kVirtualUID);
        speakers_ = deviceWithUID(kSpeakersUID);
        ASSERT_NE(virtual_, 0u);
        ASSERT_NE(speakers_, 0u);
        ASSERT_TRUE(makeDefaultOutput(virtual_));
        ASSERT_NE(play(virtual_, signal), nullptr);
        ASSERT_TRUE(awaitSnapshot([&](const RTDirectStats& s) {
            return rt::load(s.outputDeviceId) == speakers_ && rt::load(s.ioProcCallbackCount) > 0;
        }, std::chrono::seconds(15))) << "the plug-in did not start playing on the speakers";
        ASSERT_EQ(isRunning(speakers_), 1u);
    }

    // --- the block, as the application sees it ---

    static bool postHeartbeat() { return QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(platform::clock().wallMillis())); }
    // The left peak the plug-in last published, or -1 without a block.
    static float peakLeft() {
        float peak = -1;
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTReadOutputLevels(&peak, nullptr, nullptr, nullptr) ? peak : -1.0f;
    }

    // Log lines of the engine client that contain `text`.
    int logged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        int n = 0;
        for (const auto& line : log_) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::string prefix_;
    std::vector<std::unique_ptr<audioserver::SignalSource>> sources_;
    AudioObjectID virtual_ = 0;
    AudioObjectID speakers_ = 0;

private:
    // Clears, in a block left in place, fields only a running plug-in sets, so that what the
    // client reads after a restart is known to come from the new plug-in.
    void forgetLiveFields() {
        const int fd = shm_open(rt::ipcName(rt::kDirectStatsShmName).c_str(), O_RDWR, 0);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kRTDirectStatsSize)) {
            void* p = mmap(nullptr, kRTDirectStatsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                auto* b = static_cast<RTDirectStats*>(p);
                rt::store(b->outputDeviceId, 0u);
                rt::store(b->ioProcCallbackCount, std::uint64_t{0});
                rt::store(b->virtualLatencyOverrideEnabled, 0u);
                munmap(p, kRTDirectStatsSize);
            }
        }
        close(fd);
    }

    static void collect(const char* line, void* self) {
        auto* f = static_cast<EngineDaemonFixture*>(self);
        std::lock_guard lock(f->logMutex_);
        f->log_.emplace_back(line);
    }

    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace daemontest
