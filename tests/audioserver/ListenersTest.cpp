// Listener delivery under the stepped scheduler: when notices come, which listeners hear them,
// and removal (including from inside the listener's own callback).

#include <gtest/gtest.h>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;

// Registers listeners on the default scenario, changes a property, steps the scheduler, and checks
// who was called and with which addresses. A set queues its notice and returns, so the tests look
// at the log both before and after the scheduler runs. Most use a ListenerLog; Reentrant and
// SelfRemoving are raw callbacks that call back into the interface while a notice is being
// delivered. ListenerMatch runs one rate change against a table of listened addresses.
class Listeners : public SimTest {
protected:
    void SetUp() override { loadDefault(); }
    // A member, so that calls taking a pointer to the address can use &dOut.
    const AudioObjectPropertyAddress dOut = addr(kAudioHardwarePropertyDefaultOutputDevice);
};

TEST_F(Listeners, NoticeComesFromTheSchedulerNotFromInsideTheSet) {
    ListenerLog log;
    log.listen(kAudioObjectSystemObject, dOut);
    ASSERT_EQ(set(kAudioObjectSystemObject, dOut, device("usb")), kAudioHardwareNoError);
    // Still empty after the set has returned; the runDue that follows delivers the notice.
    EXPECT_TRUE(log.heard().empty());
    scheduler_.runDue();
    ASSERT_EQ(log.heard().size(), 1u);
    EXPECT_EQ(log.heard()[0].addresses.size(), 1u);
    EXPECT_EQ(log.heard()[0].addresses[0].mSelector, kAudioHardwarePropertyDefaultOutputDevice);
}

// A listener that calls back into the interface: reads work, and the notices its own sets cause
// come after it has returned, never nested inside it.
struct Reentrant {
    AudioObjectID speakers;
    // Raised on entry and lowered on exit, so a nested call would see 2 and deepest would keep it.
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    AudioObjectID seenDefault = 0;

    // Static, to fit the C callback type; the object comes back through the client data pointer.
    static OSStatus proc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self) {
        auto* r = static_cast<Reentrant*>(self);
        r->deepest = std::max(r->deepest, ++r->depth);
        // The buffer size set below is built from this count: 129, then 130, and so on. A new
        // value each time makes each set a real change that brings another notice.
        ++r->calls;
        r->seenDefault = value<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice));
        set(r->speakers, addr(kAudioDevicePropertyBufferFrameSize), UInt32(128 + r->calls));
        --r->depth;
        return 0;
    }
};

TEST_F(Listeners, ACallbackMayCallInAndIsNeverReentered) {
    // Names the one field without a default; the counters start at 0.
    Reentrant r{device("speakers")};
    const auto fsiz = addr(kAudioDevicePropertyBufferFrameSize);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &dOut, &Reentrant::proc, &r), kAudioHardwareNoError);
    ASSERT_EQ(AudioObjectAddPropertyListener(r.speakers, &fsiz, &Reentrant::proc, &r), kAudioHardwareNoError);
    set(kAudioObjectSystemObject, dOut, device("usb"));
    // The chain of notices feeds itself, so the run is bounded by time.
    scheduler_.advance(1ms);  // dOut notice -> sets fsiz -> fsiz notice -> sets fsiz ... one level at a time
    // Exactly 1, since 0 would mean the callback was never called.
    EXPECT_EQ(r.deepest, 1);
    EXPECT_GE(r.calls, 3);
    EXPECT_EQ(r.seenDefault, device("usb"));
    // Both registrations point at r, a local, so they must go before it does.
    EXPECT_EQ(AudioObjectRemovePropertyListener(r.speakers, &fsiz, &Reentrant::proc, &r), kAudioHardwareNoError);
    EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &dOut, &Reentrant::proc, &r),
              kAudioHardwareNoError);
    // Lets anything still queued run now, when no listener points at r any more.
    scheduler_.runDue();
}

struct MatchCase {
    const char* what;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    std::size_t calls;      // for one 'nsrt' change
    std::size_t addresses;  // addresses in that call
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

class ListenerMatch : public SimTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ListenerMatch, HearsTheChangedAddressesItMatchesInOneCall) {
    loadDefault();
    const AudioObjectID d = device("speakers");
    ListenerLog log;
    ASSERT_EQ(log.listen(d, addr(GetParam().selector, GetParam().scope)), kAudioHardwareNoError);
    set(d, addr(kAudioDevicePropertyNominalSampleRate), Float64{44100});
    // A rate change is not immediate, so it needs time to land and send its notice.
    advance(50ms);
    const auto heard = log.heard();
    ASSERT_EQ(heard.size(), GetParam().calls);
    // The other_selector case expects no call, and then there is no first entry to look at.
    if (!heard.empty()) {
        EXPECT_EQ(heard[0].addresses.size(), GetParam().addresses);
    }
}

// One rate change reports the rate address in three scopes. The wildcard scope gets the three in
// one call, while a listener on a single scope gets just its own. A wildcard selector in the
// global scope also gets one address.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenerMatch,
    ::testing::Values(MatchCase{"global_scope", kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 1, 1},
                      MatchCase{"output_scope", kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeOutput, 1, 1},
                      MatchCase{"any_scope", kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeWildcard, 1, 3},
                      MatchCase{"any_selector", kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeGlobal, 1, 1},
                      MatchCase{"other_selector", kAudioDevicePropertyLatency, kAudioObjectPropertyScopeOutput, 0, 0}),
    caseName<MatchCase>);

TEST_F(Listeners, TheSameListenerAddedTwiceIsCalledOnce) {
    ListenerLog log;
    log.listen(kAudioObjectSystemObject, dOut);
    EXPECT_EQ(AudioObjectAddPropertyListener(
                  kAudioObjectSystemObject, &dOut,
                  [](AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) -> OSStatus { return 0; }, nullptr),
              kAudioHardwareNoError);  // a different proc is a different listener
    // Same object, address and listener as the first add, so it must not lead to a second call.
    log.listen(kAudioObjectSystemObject, dOut);
    set(kAudioObjectSystemObject, dOut, device("usb"));
    scheduler_.runDue();
    EXPECT_EQ(log.heard().size(), 1u);
}

struct SelfRemoving {
    int calls = 0;
    static OSStatus proc(AudioObjectID object, UInt32, const AudioObjectPropertyAddress*, void* self) {
        auto* s = static_cast<SelfRemoving*>(self);
        ++s->calls;
        // Must equal the address the listener was added with, or the removal would not find it.
        const auto a = addr(kAudioHardwarePropertyDefaultOutputDevice);
        // Runs inside the callback it removes. A removal that waited here for running callbacks to
        // end would wait for itself and hang.
        AudioObjectRemovePropertyListener(object, &a, &SelfRemoving::proc, self);
        return 0;
    }
};

TEST_F(Listeners, ACallbackCanRemoveItselfWithoutWaitingForItself) {
    SelfRemoving s;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &dOut, &SelfRemoving::proc, &s), kAudioHardwareNoError);
    set(kAudioObjectSystemObject, dOut, device("usb"));
    // Delivers the first change, during which the listener removes itself; the second change
    // should find nobody.
    scheduler_.runDue();
    set(kAudioObjectSystemObject, dOut, device("speakers"));
    scheduler_.runDue();
    EXPECT_EQ(s.calls, 1);
    // Counts for the whole system, so it relies on no other listener being registered.
    EXPECT_EQ(system_.listenerCount(), 0u);
}

TEST_F(Listeners, ARemovedListenerHearsNothingQueuedBeforeItsRemoval) {
    ListenerLog log;
    log.listen(kAudioObjectSystemObject, dOut);
    set(kAudioObjectSystemObject, dOut, device("usb"));
    // The notice is already queued at this point, but the scheduler has not run.
    log.stop(kAudioObjectSystemObject, dOut);
    scheduler_.runDue();
    EXPECT_TRUE(log.heard().empty());
}

}  // namespace
