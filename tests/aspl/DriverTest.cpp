// The driver's table: IO entry points, client counts, the write-mix hand-over to the IO handler,
// and shutting down while host threads are still calling in.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "tests/aspl/support/KitTree.h"

namespace {

// What the handler received in one call. `bytes` is the caller's pointer itself, kept for
// comparing addresses; the samples are not copied.
struct Mix {
    AudioObjectID stream;
    Float64 zeroTimestamp;
    Float64 timestamp;
    const void* bytes;
    UInt32 count;
};

// Records the mixes handed to it and, while `hold` is set, stays inside the call. That lets a test
// keep a driver call in progress for as long as it needs.
class RecordingHandler : public aspl::IORequestHandler {
public:
    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream, Float64 zeroTimestamp, Float64 timestamp,
                            const void* bytes, UInt32 bytesCount) override {
        // Pushed before `entered` is set, so a thread that sees the flag also finds the record
        // complete.
        mixes.push_back({stream->GetID(), zeroTimestamp, timestamp, bytes, bytesCount});
        entered.store(true);
        while (hold.load()) std::this_thread::yield();
    }
    std::vector<Mix> mixes;
    // Set by the test thread and polled on the calling thread, hence atomic. It must be cleared
    // again or the call does not return.
    std::atomic<bool> hold{false};
    // Goes true at the first call and stays true; nothing resets it.
    std::atomic<bool> entered{false};
};

// Builds a cycle with the two sample times the tests look at and leaves the other fields zero. The
// output time also gets a host time, and its flags mark both of its values as valid.
AudioServerPlugInIOCycleInfo cycleAt(double currentSample, double outputSample) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mCurrentTime.mSampleTime = currentSample;
    cycle.mOutputTime.mSampleTime = outputSample;
    cycle.mOutputTime.mHostTime = 1;
    cycle.mOutputTime.mFlags = kAudioTimeStampSampleHostTimeValid;
    return cycle;
}

// Gives each test a complete driver tree under a manual clock, with shortcuts for the table and
// the device ID that the entries take.
class DriverIO : public ::testing::Test {
protected:
    platform::ManualClock clock;
    // Declared after the clock it installs and before the tree. The clock is therefore in place
    // while the tree is built and is removed only after the tree is destroyed.
    platform::ScopedClock installed{clock};
    testsupport::KitTree tree;
    // Refers to the table directly, so the entries are called with `t.self` just as the server
    // passes its driver reference.
    aspl::DriverInterface& t = *tree.table;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    AudioObjectID dev() const { return tree.device->GetID(); }
};

TEST_F(DriverIO, UnknownDeviceIsRefusedByEveryEntry) {
    double sample = 0;
    std::uint64_t host = 0, seed = 0;
    bool willDo = false, inPlace = false;
    // 999 belongs to no object in the tree, so the lookup has to fail before the other arguments
    // matter.
    EXPECT_EQ(t.StartIO(t.self, 999, 1), kAudioHardwareBadDeviceError);
    EXPECT_EQ(t.StopIO(t.self, 999, 1), kAudioHardwareBadDeviceError);
    EXPECT_EQ(t.AddDeviceClient(t.self, 999, 1), kAudioHardwareBadDeviceError);
    EXPECT_EQ(t.GetZeroTimeStamp(t.self, 999, 1, &sample, &host, &seed), kAudioHardwareBadDeviceError);
    EXPECT_EQ(t.WillDoIOOperation(t.self, 999, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace),
              kAudioHardwareBadDeviceError);
    EXPECT_EQ(t.PerformDeviceConfigurationChange(t.self, 999, 1, nullptr), kAudioHardwareBadDeviceError);
    // A stream's ID is not a device.
    EXPECT_EQ(t.StartIO(t.self, tree.output->GetID(), 1), kAudioHardwareBadDeviceError);
}

TEST_F(DriverIO, IORunsFromTheFirstStartToTheLastStop) {
    double sample = 0;
    std::uint64_t host = 0, seed = 0;
    // No client has started yet, so there is no timeline to report.
    EXPECT_EQ(t.GetZeroTimeStamp(t.self, dev(), 1, &sample, &host, &seed), kAudioHardwareNotRunningError);
    EXPECT_EQ(t.StartIO(t.self, dev(), 1), 0);
    EXPECT_EQ(t.StartIO(t.self, dev(), 2), 0);
    // The second client only raises the count; the running state changed once, so there is one
    // notification.
    EXPECT_EQ(tree.host.count(dev(), kAudioDevicePropertyDeviceIsRunning), 1u);
    // Client 2 is still counted, so the device goes on running and answering time stamps.
    EXPECT_EQ(t.StopIO(t.self, dev(), 1), 0);
    EXPECT_TRUE(tree.device->IsRunning());
    EXPECT_EQ(t.GetZeroTimeStamp(t.self, dev(), 2, &sample, &host, &seed), 0);
    EXPECT_EQ(t.StopIO(t.self, dev(), 2), 0);
    EXPECT_FALSE(tree.device->IsRunning());
    // One notification for the first start and one for the last stop; the start and stop in
    // between add none.
    EXPECT_EQ(tree.host.count(dev(), kAudioDevicePropertyDeviceIsRunning), 2u);
    // The surplus stop is refused and the count stays at 0. Had it gone below zero, the next start
    // would no longer be the one that takes it from 0 to 1.
    EXPECT_EQ(t.StopIO(t.self, dev(), 2), kAudioHardwareIllegalOperationError) << "the count went below zero";
    EXPECT_EQ(tree.device->GetIOClientCount(), 0u);
}

TEST_F(DriverIO, ClientsAreAddedAndRemovedOnce) {
    EXPECT_EQ(t.AddDeviceClient(t.self, dev(), 5), 0);
    EXPECT_EQ(t.RemoveDeviceClient(t.self, dev(), 5), 0);
    // The first removal took the client out, so the same ID is now unknown to the device.
    EXPECT_EQ(t.RemoveDeviceClient(t.self, dev(), 5), kAudioHardwareIllegalOperationError);
}

TEST_F(DriverIO, OnlyWriteMixIsTakenPart) {
    struct Case {
        UInt32 operation;
        bool willDo;
    } cases[] = {{kAudioServerPlugInIOOperationWriteMix, true},
                 {kAudioServerPlugInIOOperationMixOutput, false},
                 {kAudioServerPlugInIOOperationReadInput, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so an entry that succeeds without writing
        // the result fails the check.
        bool willDo = !c.willDo, inPlace = false;
        EXPECT_EQ(t.WillDoIOOperation(t.self, dev(), 1, c.operation, &willDo, &inPlace), 0);
        EXPECT_EQ(willDo, c.willDo) << coreaudio::fourCCString(c.operation);
    }
    // The operation is one the driver takes part in; the missing result pointers alone cause the
    // error.
    EXPECT_EQ(t.WillDoIOOperation(t.self, dev(), 1, kAudioServerPlugInIOOperationWriteMix, nullptr, nullptr),
              kAudioHardwareBadObjectError);
}

TEST_F(DriverIO, WriteMixHandsTheOutputStreamBufferToTheHandler) {
    tree.device->SetIOHandler(handler);
    float samples[2 * 64] = {};
    // The two times differ so that a mix-up between them shows in the recorded values.
    const auto cycle = cycleAt(960, 1472);
    // The device, stream, operation and buffer are all good here; the call is refused because no
    // client has started IO.
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 64, &cycle,
                              samples, nullptr),
              kAudioHardwareNotRunningError);
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);

    EXPECT_EQ(t.BeginIOOperation(t.self, dev(), 1, kAudioServerPlugInIOOperationWriteMix, 64, &cycle), 0);
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 64,
                              &cycle, samples, nullptr),
              0);
    EXPECT_EQ(t.EndIOOperation(t.self, dev(), 1, kAudioServerPlugInIOOperationWriteMix, 64, &cycle), 0);
    ASSERT_EQ(handler->mixes.size(), 1u);
    const Mix& m = handler->mixes[0];
    EXPECT_EQ(m.stream, tree.output->GetID());
    // The handler's zero timestamp comes from the cycle's current time and its timestamp from the
    // output time, both as sample positions.
    EXPECT_EQ(m.zeroTimestamp, 960);
    EXPECT_EQ(m.timestamp, 1472);
    // The handler gets the caller's own buffer, not a copy.
    EXPECT_EQ(m.bytes, samples);
    // 64 frames of 8 bytes make 512, which is all of `samples`: 128 floats of 4 bytes.
    EXPECT_EQ(m.count, 64u * 8u) << "bytes = frames x the physical format's bytes per frame";

    // Not handed over: another operation, the input stream, no buffer; an unknown stream is an error.
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationMixOutput, 64,
                              &cycle, samples, nullptr),
              0);
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.input->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 64, &cycle,
                              samples, nullptr),
              0);
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 64,
                              &cycle, nullptr, nullptr),
              0);
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), 999, 1, kAudioServerPlugInIOOperationWriteMix, 64, &cycle, samples,
                              nullptr),
              kAudioHardwareBadStreamError);
    // Still the one mix from before, so none of the four calls above reached the handler,
    // including those that reported success.
    EXPECT_EQ(handler->mixes.size(), 1u);
}

// An exception from the plug-in's side of a call unwound into the server and ended it.
TEST_F(DriverIO, ACallThatThrowsFailsInsteadOfUnwindingIntoTheServer) {
    // Stands for a handler that runs out of memory in the middle of a write.
    class ThrowingHandler : public aspl::IORequestHandler {
    public:
        void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>&, Float64, Float64, const void*, UInt32) override {
            throw std::bad_alloc();
        }
    };
    tree.device->SetIOHandler(std::make_shared<ThrowingHandler>());
    float samples[2 * 64] = {};
    const auto cycle = cycleAt(960, 1472);
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);
    // The exception ends at the table entry, which turns it into a status code for the caller.
    EXPECT_EQ(t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 64,
                              &cycle, samples, nullptr),
              kAudioHardwareUnspecifiedError);
    // Stopping still works, so the failed operation has not disturbed the client count.
    EXPECT_EQ(t.StopIO(t.self, dev(), 1), 0) << "the driver goes on answering";
}

TEST_F(DriverIO, InitializeMakesStorageReady) {
    tree.host.storage.values["Key"] = std::int64_t{42};
    // The second half of the pair says whether the key was found, which tells a stored 0 from a
    // missing key.
    EXPECT_EQ(tree.driver->GetStorage()->ReadInt("Key"), (std::pair<std::int64_t, bool>{42, true}));
    // Without a host interface there is nothing to attach to, so the null is refused.
    EXPECT_EQ(t.Initialize(t.self, nullptr), kAudioHardwareBadObjectError);
}

TEST_F(DriverIO, AfterShutdownEveryEntryFailsWithoutTouchingTheDriver) {
    // Left without a matching StopIO, so the shutdown itself has to end IO.
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);
    ASSERT_TRUE(tree.driver->Shutdown());
    EXPECT_FALSE(tree.device->IsRunning()) << "IO still running after shutdown";
    // The context no longer points at the host, so objects sharing it have no host left to notify.
    EXPECT_EQ(tree.driver->GetContext()->host.load(), nullptr);

    const AudioObjectPropertyAddress a{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0, value = 0;
    double sample = 0;
    std::uint64_t host = 0, seed = 0;
    // This entry returns a bool and has no status to give, so its refusal is a plain false.
    EXPECT_FALSE(t.HasProperty(t.self, dev(), 0, &a));
    EXPECT_EQ(t.GetPropertyData(t.self, dev(), 0, &a, 0, nullptr, 4, &size, &value), kAudioHardwareNotRunningError);
    EXPECT_EQ(t.StartIO(t.self, dev(), 1), kAudioHardwareNotRunningError);
    EXPECT_EQ(t.GetZeroTimeStamp(t.self, dev(), 1, &sample, &host, &seed), kAudioHardwareNotRunningError);
    EXPECT_EQ(t.Initialize(t.self, tree.host.interface()), kAudioHardwareNotRunningError);

    // The table itself stays valid once the driver is gone.
    aspl::DriverInterface* table = tree.table;
    // Drops the driver and the plug-in through the tree's pointers. The table pointer was copied
    // first, because the call below is made after they are gone.
    tree.driver.reset();
    tree.plugin.reset();
    EXPECT_EQ(table->StartIO(table->self, 2, 1), kAudioHardwareNotRunningError);
}

// After the server releases the driver, nothing calls into the host any more: it may go away.
TEST_F(DriverIO, ReleaseEndsIOAndEveryCallIntoTheHost) {
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);
    // The value is in the host's storage before the release, so the failed read below means that
    // the host is out of reach, not that the key is missing.
    tree.host.storage.values["Key"] = std::int64_t{42};
    t.Release(t.self);
    EXPECT_FALSE(tree.device->IsRunning());
    // Discards what starting and stopping IO announced, so anything recorded from here on comes
    // from the two calls below.
    tree.host.clear();
    // With a host attached, a change of the mute state is announced; after the release it must
    // stay silent.
    tree.mute->SetMuted(true);
    tree.device->RequestConfigurationChange();
    EXPECT_TRUE(tree.host.notices().empty());
    EXPECT_TRUE(tree.host.requests().empty());
    EXPECT_FALSE(tree.driver->GetStorage()->ReadInt("Key").second);
    EXPECT_FALSE(tree.driver->GetStorage()->WriteInt("Other", 1));
    // Looks in the host's own map as well, to show that the refused write did not get through.
    EXPECT_EQ(tree.host.storage.values.count("Other"), 0u);
}

// A call into the host still in progress holds the release until it returns.
TEST(HostLease, DetachWaitsForACallInProgress) {
    aspl::Context context;
    testsupport::RecordingHost host;
    host.attach(context);
    // `inside` reports that the lease is held; `leave` lets the other thread give it up.
    std::promise<void> inside, leave;
    auto call = std::async(std::launch::async, [&] {
        // The lease counts as a call into the host until it goes out of scope at the end of the
        // lambda.
        aspl::HostLease lease(context);
        inside.set_value();
        leave.get_future().wait();
        // Evaluated after the first detach attempt has given up, so it also shows that a lease in
        // use keeps its host.
        return lease.get() != nullptr;
    });
    // Without this wait the detach could run before the lease was taken, and would succeed.
    inside.get_future().wait();
    // The lease outlasts the 20 ms, so the detach gives up. This is an EXPECT because an early
    // return would skip leave.set_value(), and the destructor of `call` would then wait for ever.
    EXPECT_FALSE(context.DetachHost(std::chrono::milliseconds(20)));
    leave.set_value();
    EXPECT_TRUE(call.get());
    // 2000 ms is only the upper limit; the lease ended with the lambda, so there is nothing left
    // to wait for.
    EXPECT_TRUE(context.DetachHost(std::chrono::milliseconds(2000)));
    aspl::HostLease after(context);
    // A lease can still be made after the detach, but it holds no host, so its user has to test
    // for null.
    EXPECT_EQ(after.get(), nullptr);
}

// A call still inside the driver holds the shutdown up to its bound; the driver reports it
// could not drain, so the caller keeps it alive.
TEST_F(DriverIO, ShutdownWaitsForACallInProgress) {
    tree.device->SetIOHandler(handler);
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);
    // Set before the call starts; otherwise the handler could return before Shutdown is tried.
    handler->hold = true;
    // 8 frames of 2 channels, matching the frame count passed below.
    float samples[16] = {};
    const auto cycle = cycleAt(0, 0);
    // Runs on its own thread, because the handler blocks until `hold` is cleared.
    auto call = std::async(std::launch::async, [&] {
        return t.DoIOOperation(t.self, dev(), tree.output->GetID(), 1, kAudioServerPlugInIOOperationWriteMix, 8, &cycle,
                               samples, nullptr);
    });
    while (!handler->entered.load()) std::this_thread::yield();
    // The handler is known to be inside the call, so 20 ms pass without the driver draining. An
    // ASSERT here could return with `hold` still set, and the destructor of `call` would wait for
    // ever.
    EXPECT_FALSE(tree.driver->Shutdown(std::chrono::milliseconds(20)));
    handler->hold = false;
    // The call that was already inside finishes with its normal result, although a shutdown was
    // attempted meanwhile.
    EXPECT_EQ(call.get(), 0);
    // A shutdown that timed out can be tried again, and succeeds once the call has left.
    EXPECT_TRUE(tree.driver->Shutdown(std::chrono::milliseconds(2000)));
}

// Host threads keep calling property and IO entries while the driver shuts down and is
// destroyed; each call either completes against a live driver or is refused.
TEST_F(DriverIO, HostThreadsCallingThroughShutdownAreRefusedNotCrashed) {
    ASSERT_EQ(t.StartIO(t.self, dev(), 1), 0);
    // The pointer and both IDs are copied before the threads start, because the tree's members are
    // reset while the threads are still calling.
    aspl::DriverInterface* table = tree.table;
    const AudioObjectID device = dev();
    const AudioObjectID stream = tree.output->GetID();
    std::atomic<bool> stop{false};
    std::atomic<int> refusedAfterShutdown{0};
    std::atomic<int> answeredBefore{0};
    // Set only after Shutdown has returned, so a thread that reads true makes its next call
    // against a driver that is already shut down.
    std::atomic<bool> shutDown{false};
    std::vector<std::thread> threads;
    // Thread 0 asks for time stamps, thread 1 reads a device property and thread 2 a stream
    // property, so IO and property entries both run into the shutdown.
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            const AudioObjectPropertyAddress a{kAudioDevicePropertyLatency, kAudioObjectPropertyScopeGlobal, 0};
            while (!stop.load()) {
                // Read before the call. If the shutdown completes during a call, `after` is still
                // false and a refusal counts in neither total, so only calls that began after the
                // shutdown count as refused.
                const bool after = shutDown.load();
                OSStatus status = 0;
                if (i == 0) {
                    double s = 0;
                    std::uint64_t h = 0, seed = 0;
                    status = table->GetZeroTimeStamp(table->self, device, 1, &s, &h, &seed);
                } else {
                    UInt32 size = 0, value = 0;
                    status = table->GetPropertyData(table->self, i == 1 ? device : stream, 0, &a, 0, nullptr, 4, &size,
                                                    &value);
                }
                if (after && status == kAudioHardwareNotRunningError) refusedAfterShutdown.fetch_add(1);
                if (!after && status == kAudioHardwareNoError) answeredBefore.fetch_add(1);
            }
        });
    }
    while (answeredBefore.load() < 30) std::this_thread::yield();  // calls reach a live driver first
    ASSERT_TRUE(tree.driver->Shutdown());
    // Set before the objects are dropped, so the threads go on calling while the destruction below
    // is under way.
    shutDown = true;
    tree.driver.reset();
    tree.plugin.reset();
    // The tree holds its own references to the device and the stream; dropping them too lets the
    // objects really go away under the calls.
    tree.device.reset();
    tree.output.reset();
    while (refusedAfterShutdown.load() < 30) std::this_thread::yield();
    // Reached only after 30 refusals have been counted, so the threads are known to have called
    // past the shutdown.
    stop = true;
    for (auto& th : threads) th.join();
}

}  // namespace
