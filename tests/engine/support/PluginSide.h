#pragma once
// Plays the plug-in for the engine client's tests: creates the statistics block and the two wake
// semaphores under this test process's name prefix, inspects them through its own mapping, and
// can replace or remove the block the way a restarted audio server would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "protocol/RTFFTBands.h"

namespace enginetest {

// A named shared-memory object of this process's prefix, mapped read-write in full.
class SharedObject {
public:
    SharedObject(std::string name, std::size_t size) : name_(std::move(name)) { create(size); }
    ~SharedObject() {
        release();
        shm_unlink(name_.c_str());
    }
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    // Unlinks the name and creates a new object under it (a new inode); the old mapping goes.
    void replace(std::size_t size) {
        release();
        shm_unlink(name_.c_str());
        create(size);
    }
    // Removes the name; this side's mapping stays, as the old plug-in's would.
    void unlinkName() { shm_unlink(name_.c_str()); }

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::vector<unsigned char> bytes() const {
        const auto* p = static_cast<const unsigned char*>(data_);
        return {p, p + size_};
    }

private:
    void create(std::size_t size) {
        shm_unlink(name_.c_str());
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name_;
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(p, MAP_FAILED);
        data_ = p;
        size_ = size;
    }
    void release() {
        if (data_ != nullptr) munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    std::string name_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A wake semaphore the test can count posts on.
class WakeSemaphore {
public:
    explicit WakeSemaphore(std::string name) : name_(std::move(name)) {
        sem_unlink(name_.c_str());
        sem_ = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
        EXPECT_NE(sem_, SEM_FAILED) << name_;
    }
    ~WakeSemaphore() {
        if (sem_ != SEM_FAILED) sem_close(sem_);
        sem_unlink(name_.c_str());
    }
    WakeSemaphore(const WakeSemaphore&) = delete;
    WakeSemaphore& operator=(const WakeSemaphore&) = delete;

    // Posts since the last call.
    int takePosts() {
        int n = 0;
        while (sem_ != SEM_FAILED && sem_trywait(sem_) == 0) ++n;
        return n;
    }

private:
    std::string name_;
    sem_t* sem_ = SEM_FAILED;
};

class PluginSide {
public:
    struct Options {
        std::size_t blockSize = kRTDirectStatsSize;
        bool semaphores = true;
    };

    PluginSide() : PluginSide(Options{}) {}
    explicit PluginSide(Options options) : block_(rt::ipcName(rt::kDirectStatsShmName), options.blockSize) {
        if (options.semaphores) {
            controlWake_ = std::make_unique<WakeSemaphore>(rt::ipcName(rt::kControlWakeSemName));
            configWake_ = std::make_unique<WakeSemaphore>(rt::ipcName(rt::kDeviceConfigWakeSemName));
        }
    }

    RTDirectStats& stats() {
        EXPECT_GE(block_.size(), kRTDirectStatsSize);
        return *static_cast<RTDirectStats*>(block_.data());
    }
    SharedObject& object() { return block_; }
    int controlWakePosts() { return controlWake_ ? controlWake_->takePosts() : 0; }
    int configWakePosts() { return configWake_ ? configWake_->takePosts() : 0; }

private:
    SharedObject block_;
    std::unique_ptr<WakeSemaphore> controlWake_;
    std::unique_ptr<WakeSemaphore> configWake_;
};

// The spectrum block as the plug-in's analyzer publishes it.
class PluginBands {
public:
    explicit PluginBands(std::size_t size = kRTFFTBandsSize) : object_(rt::ipcName(rt::kFFTBandsShmName), size) {}
    RTFFTBands& bands() { return *static_cast<RTFFTBands*>(object_.data()); }

private:
    SharedObject object_;
};

}  // namespace enginetest
