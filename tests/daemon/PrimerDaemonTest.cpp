// The buffer primer against a real quorra-audiod and its plug-in: with no other client playing,
// the primer alone keeps the virtual device's IO cycle running at its size, and stopping it, or
// killing the process that runs it, ends that IO in the server.

#include "app/engine/VirtualBufferPrimer.h"
#include "tests/daemon/EngineDaemonFixture.h"

using namespace daemontest;
using namespace std::chrono_literals;

namespace {

class PrimerDaemonTest : public EngineDaemonFixture {
protected:
    void SetUp() override {
        EngineDaemonFixture::SetUp();
        if (HasFatalFailure()) return;
        virtual_ = deviceWithUID(kVirtualUID);
        ASSERT_NE(virtual_, 0u);
        ASSERT_TRUE(awaitSnapshot([](const RTDirectStats&) { return true; }, 15s)) << "the plug-in made no block";
    }
    void TearDown() override {
        QuorraToneRTStopVirtualBufferPrimer();
        EngineDaemonFixture::TearDown();
    }

    static std::uint64_t pushes() {
        QuorraToneRTUpdateStatsSnapshot();
        return rt::load(engine::snapshot().virtualPushCount);
    }

    // The plug-in's IO cycles advance, each of `frames` frames.
    void expectCyclesAdvanceAt(std::uint32_t frames) {
        ASSERT_TRUE(awaitSnapshot([&](const RTDirectStats& s) {
            return rt::load(s.virtualPushCount) > 0 && rt::load(s.activeVirtualPushFrames) == frames;
        }, 10s)) << "the plug-in's IO cycle does not run at " << frames;
        const auto before = pushes();
        EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) { return rt::load(s.virtualPushCount) > before + 20; }, 10s))
            << "the plug-in's IO cycles stopped advancing";
    }

    // No IO cycle of the virtual device runs any more: the device says so, and the push count
    // the plug-in publishes (once a second) stands still.
    void expectCyclesEnded() {
        EXPECT_TRUE(eventually([&] { return isRunning(virtual_) == 0; }, 10s)) << "the virtual device's IO still runs";
        std::this_thread::sleep_for(1200ms);  // a publish after the last cycle
        const auto settled = pushes();
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(pushes(), settled) << "the plug-in's IO cycles still advance";
    }
};

TEST_F(PrimerDaemonTest, ThePrimerAloneRunsTheVirtualDevicesIOCycleAtItsSizeUntilStopped) {
    ASSERT_NE(GetCurrentDefaultOutputDeviceID(), virtual_) << "nothing else may play into the virtual device";
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(isRunning(virtual_), 1u);
    expectCyclesAdvanceAt(256);
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) {
        return rt::load(s.primerState) == 1 && rt::load(s.primerStage) == 11 && rt::load(s.primerFrames) == 256 &&
               rt::load(s.primerRenderCallbacks) > 20 && rt::load(s.primerLastRenderFrames) == 256;
    }, 5s)) << "the primer's status fields";

    // Another size restarts it there.
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(1024));
    expectCyclesAdvanceAt(1024);

    QuorraToneRTStopVirtualBufferPrimer();
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) {
        return rt::load(s.primerState) == 0 && rt::load(s.primerWanted) == 0 && rt::load(s.primerFrames) == 0;
    }, 5s));
    expectCyclesEnded();
    EXPECT_EQ(logged("Virtual buffer player started"), 2);
    EXPECT_EQ(logged("Virtual buffer player stopped"), 1);
}

TEST_F(PrimerDaemonTest, AClientKilledWithItsPrimerRunningLeavesNoIOBehind) {
    const pid_t client = spawn({QUORRA_PRIMER_CLIENT_BIN, "512"}, {"QUORRA_AUDIOD_SOCKET=" + socket_});
    ASSERT_GT(client, 0);
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) {
        return rt::load(s.primerState) == 1 && rt::load(s.primerFrames) == 512;
    }, 10s)) << "the client's primer did not start";
    expectCyclesAdvanceAt(512);

    kill(client, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    expectCyclesEnded();

    // The server goes on serving: a primer of this process runs and ends as before.
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    expectCyclesAdvanceAt(256);
    QuorraToneRTStopVirtualBufferPrimer();
    expectCyclesEnded();
}

}  // namespace
