#include "app/engine/StatsSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/engine/AudioForwarder.h"
#include "app/engine/EngineEnvironment.h"
#include "app/engine/EngineLog.h"
#include "app/engine/SharedCopy.h"
#include "protocol/Names.h"

namespace engine {
namespace {

RTDirectStats snapshotCopy{};
bool available = false;
std::uint32_t refreshCounter = 0;

std::string statsName() { return rt::ipcName(rt::kDirectStatsShmName); }

// True when the name no longer refers to the attached object, or that object shrank below the
// block (the next copy would raise a bus error). An open error other than ENOENT or a failed
// fstat proves nothing, so the attachment is kept.
bool attachmentIsStale(const AudioForwarder& forwarder, const std::string& name) {
    posix::Ipc& calls = ipc();
    const int fd = calls.shmOpen(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    const bool statted = calls.fstat(fd, &st) == 0;
    calls.close(fd);
    if (!statted) return false;
    return st.st_ino != forwarder.statsInode() || st.st_dev != forwarder.statsDevice() ||
           st.st_size < static_cast<off_t>(kRTDirectStatsSize);
}

// The plug-in terminates its strings, but the copy does not rely on it: a pointer handed out
// from the snapshot always ends inside its field.
template <std::size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void terminateStrings(RTDirectStats& s) {
    terminate(s.outputTargetName);
    terminate(s.outputTargetUid);
    terminate(s.clockSourceName);
    terminate(s.outputDeviceName);
    terminate(s.outputDeviceUid);
}

}  // namespace

const RTDirectStats& snapshot() { return snapshotCopy; }
bool statsAvailable() { return available; }
RTDirectStats& mutableSnapshot() { return snapshotCopy; }
void markStatsAvailable() { available = true; }

void resetSnapshotState() {
    AudioForwarder::shared().DetachStatsSharedMemory();
    std::memset(&snapshotCopy, 0, sizeof snapshotCopy);
    available = false;
    refreshCounter = 0;
}

}  // namespace engine

void QuorraToneRTUpdateStatsSnapshot() {
    using namespace engine;
    AudioForwarder& forwarder = AudioForwarder::shared();
    const std::string name = statsName();

    if (forwarder.statsMapping() != nullptr) {
        ++refreshCounter;
        if (refreshCounter % kStaleCheckInterval == 0 && attachmentIsStale(forwarder, name)) {
            QUORRA_LOG("[QuorraTone] Detected stale SHM (inode mismatch or unlinked). Re-attaching...");
            forwarder.DetachStatsSharedMemory();
        }
    }
    if (forwarder.statsMapping() == nullptr && !forwarder.AttachStatsSharedMemory(name.c_str())) {
        available = false;
        return;
    }
    copyFromShared(&snapshotCopy, forwarder.statsMapping(), kRTDirectStatsSize);
    terminateStrings(snapshotCopy);
    available = true;
}

bool QuorraToneRTIsStatsAvailable() { return engine::statsAvailable(); }

void QuorraToneRTForceReattachSHM() {
    AudioForwarder::shared().DetachStatsSharedMemory();
    QuorraToneRTUpdateStatsSnapshot();
}
