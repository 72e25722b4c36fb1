#pragma once
// The plug-in's tree as the factory builds it, with the config threads off, the output going to
// a recording sink, a recording host attached after the build, a manual clock, and a statistics
// block the test creates (under this process's name prefix) and fills itself. The factory finds a
// block left by a "previous run" with latency 77 and safety offset 33, which become the kit
// device's own values; that block is gone again before the test begins.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/plugin/CreateDriverOnly.h"
#include "platform/posix/SharedBlock.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/aspl/support/RecordingHost.h"

namespace testsupport {

// Records what the device tells its output handler.
class RecordingOutput : public aspl::IORequestHandler,
                        public driver::device::OutputTimingSink,
                        public driver::device::ProxyControlSink {
public:
    struct Timing {
        double sampleTime;
        std::uint64_t hostTime;
        std::uint32_t ioFrames;
        std::uint32_t fixedBlock;
        bool valid;
    };
    void SetCurrentOutputTiming(double sampleTime, std::uint64_t hostTime, std::uint32_t ioFrames,
                                std::uint32_t fixedBlock, bool valid) override {
        timings.push_back({sampleTime, hostTime, ioFrames, fixedBlock, valid});
    }
    void ResetForDiscontinuity() override { ++resets; }
    void setProxyVolume(float scalar) override { volumes.push_back(scalar); }
    void setProxyMute(bool muted) override { mutes.push_back(muted); }

    std::vector<Timing> timings;
    int resets = 0;
    std::vector<float> volumes;
    std::vector<bool> mutes;
};

class DeviceFixture : public ::testing::Test {
public:
    static constexpr std::uint32_t kKitLatency = 77;
    static constexpr std::uint32_t kKitSafetyOffset = 33;

protected:
    DeviceFixture() {
        shm_unlink(blockName.c_str());
        {
            posix::SharedBlock leftOver;
            posix::SharedBlockTrace trace;
            auto* s = static_cast<RTDirectStats*>(leftOver.create(blockName, sizeof(RTDirectStats), trace));
            EXPECT_NE(s, nullptr);
            if (s != nullptr) {
                rt::store(s->layoutVersion, 91u);
                rt::store(s->outputLatency, kKitLatency);
                rt::store(s->outputSafetyOffset, kKitSafetyOffset);
            }
        }
        driver::plugin::DriverOptions options;
        options.startThreads = false;
        options.makeOutput = [this](std::shared_ptr<aspl::Storage>) {
            return driver::plugin::OutputPath{output, output, output};
        };
        built = driver::plugin::CreateDriverOnly(options);
        device = built.device;
        stream = device->GetStreamByIndex(aspl::Direction::Output, 0);
        table = built.driver->GetReference();
        table->Initialize(table->self, host.interface());
        shm_unlink(blockName.c_str());
    }
    ~DeviceFixture() override {
        built = {};
        device.reset();
        stream.reset();
        block.close();
        shm_unlink(blockName.c_str());
    }

    // A block of this layout version, mapped by the device as its poller would.
    RTDirectStats& createBlock(std::uint32_t layoutVersion) {
        posix::SharedBlockTrace trace;
        stats = static_cast<RTDirectStats*>(block.create(blockName, sizeof(RTDirectStats), trace));
        EXPECT_NE(stats, nullptr);
        rt::store(stats->layoutVersion, layoutVersion);
        EXPECT_TRUE(device->EnsureShmMapped(true));
        return *stats;
    }

    AudioObjectID dev() const { return device->GetID(); }

    OSStatus read(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                  UInt32 capacity, void* out, UInt32* written) {
        const AudioObjectPropertyAddress a{selector, scope, kAudioObjectPropertyElementMain};
        return table->GetPropertyData(table->self, id, 0, &a, 0, nullptr, capacity, written, out);
    }
    OSStatus write(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                   UInt32 size, const void* data) {
        const AudioObjectPropertyAddress a{selector, scope, kAudioObjectPropertyElementMain};
        return table->SetPropertyData(table->self, id, 0, &a, 0, nullptr, size, data);
    }

    platform::ManualClock clock;
    platform::ScopedClock installed{clock};
    const std::string blockName = rt::ipcName(rt::kDirectStatsShmName);
    RecordingHost host;
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    driver::plugin::BuiltDriver built;
    std::shared_ptr<driver::device::RTDevice> device;
    std::shared_ptr<aspl::Stream> stream;
    aspl::DriverInterface* table = nullptr;
    posix::SharedBlock block;
    RTDirectStats* stats = nullptr;
};

}  // namespace testsupport
