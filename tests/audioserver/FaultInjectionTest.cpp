// Injected faults reach each failure path the callers handle: a status on the Nth call, Create or
// Start failing once or twice, a property that fails to read, a default-output set that fails.

#include <gtest/gtest.h>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;
using audioserver::Call;
using audioserver::FaultRule;

// Runs a table of fault cases against the simulated audio system, followed by two separate tests.
// A case is two functions and a list: one function builds a rule for the speakers, the other makes
// the calls and gathers their statuses, and the parameterised test compares those with the list.
// The rule goes in after the scenario is loaded, since it names objects by the IDs they have
// there. The two tests at the end check what surrounds a fault: state and notices after a failed
// set, and reads once a rule has been removed.
constexpr OSStatus kOk = kAudioHardwareNoError;
// What a fault returns when its rule is given no status of its own. Some cases also use it to mark
// a wrong answer from a call that has no status.
constexpr OSStatus kWhat = kAudioHardwareUnspecifiedError;

struct FaultCase {
    const char* what;
    // A function and not a finished rule, because the table is built before a scenario is loaded,
    // when the object IDs are not known yet.
    FaultRule (*rule)(AudioObjectID speakers);
    // The statuses of successive attempts of the call under test.
    std::vector<OSStatus> (*attempts)(AudioObjectID speakers);
    // Compared as a whole vector, so attempts must return exactly this many statuses, in call
    // order.
    std::vector<OSStatus> expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

// The TEST_F tests below share this fixture but have no parameter, so they must not call
// GetParam().
class FaultInjection : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInjection, FailsExactlyTheCallsTheRuleNames) {
    loadDefault();
    const AudioObjectID speakers = device("speakers");
    // Added after the load and the lookup, so the rule's count starts with the first matching call
    // in attempts.
    system_.faults().add(GetParam().rule(speakers));
    EXPECT_EQ(GetParam().attempts(speakers), GetParam().expected);
}

// Makes n separate reads, each of them a call that a rule can count, and keeps the statuses while
// dropping the rates.
std::vector<OSStatus> readRates(AudioObjectID d, AudioObjectPropertyScope scope, int n) {
    std::vector<OSStatus> out;
    for (int i = 0; i < n; ++i) {
        Float64 rate = 0;
        out.push_back(get(d, addr(kAudioDevicePropertyNominalSampleRate, scope), rate));
    }
    return out;
}

// Lets skip matching calls through, then fails the next times calls: skip 2 and times 1 over four
// reads gives ok, ok, failed, ok. Status and scope stay at FaultRule's defaults, so a case that
// needs others sets them on the result.
FaultRule rule(Call call, AudioObjectID object, AudioObjectPropertySelector selector, UInt32 skip, UInt32 times) {
    FaultRule r;
    r.call = call;
    r.object = object;
    r.selector = selector;
    r.skip = skip;
    r.times = times;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FaultInjection,
    ::testing::Values(
        FaultCase{"third_read_fails",
                  [](AudioObjectID d) { return rule(Call::GetPropertyData, d, kAudioDevicePropertyNominalSampleRate, 2, 1); },
                  [](AudioObjectID d) { return readRates(d, kAudioObjectPropertyScopeGlobal, 4); },
                  {kOk, kOk, kWhat, kOk}},
        FaultCase{"property_never_reads",
                  [](AudioObjectID d) {
                      // Skip 0 with kForever fails each matching read for as long as the rule
                      // stands.
                      return rule(Call::GetPropertyData, d, kAudioDevicePropertyDeviceIsAlive, 0, FaultRule::kForever);
                  },
                  [](AudioObjectID d) {
                      std::vector<OSStatus> out;
                      for (int i = 0; i < 3; ++i) {
                          UInt32 alive = 0;
                          out.push_back(get(d, addr(kAudioDevicePropertyDeviceIsAlive), alive));
                      }
                      Float64 rate;
                      out.push_back(get(d, addr(kAudioDevicePropertyNominalSampleRate), rate));  // others still read
                      return out;
                  },
                  {kWhat, kWhat, kWhat, kOk}},
        FaultCase{"one_scope_fails_the_other_reads",
                  [](AudioObjectID d) {
                      // Lasts forever so that the global read cannot succeed merely because the
                      // output read used the rule up.
                      auto r = rule(Call::GetPropertyData, d, kAudioDevicePropertyNominalSampleRate, 0, FaultRule::kForever);
                      r.scope = kAudioObjectPropertyScopeOutput;
                      return r;
                  },
                  [](AudioObjectID d) {
                      // The output scope goes first, to match the order of the expected statuses.
                      auto out = readRates(d, kAudioObjectPropertyScopeOutput, 1);
                      auto global = readRates(d, kAudioObjectPropertyScopeGlobal, 1);
                      out.insert(out.end(), global.begin(), global.end());
                      return out;
                  },
                  {kWhat, kOk}},
        FaultCase{"other_device_unaffected",
                  [](AudioObjectID d) {
                      // d + 2 must be the ID of another device in the default scenario. The reads
                      // of d succeed even though this rule would never run out.
                      return rule(Call::GetPropertyData, d + 2, kAudioDevicePropertyNominalSampleRate, 0, FaultRule::kForever);
                  },
                  [](AudioObjectID d) { return readRates(d, kAudioObjectPropertyScopeGlobal, 2); }, {kOk, kOk}},
        FaultCase{"size_query_fails",
                  [](AudioObjectID) {
                      // Fails the size query alone; the rule does not name the data read that
                      // fetches the list itself.
                      return rule(Call::GetPropertyDataSize, kAudioObjectSystemObject, kAudioHardwarePropertyDevices, 0, 1);
                  },
                  [](AudioObjectID) {
                      std::vector<OSStatus> out;
                      for (int i = 0; i < 2; ++i) {
                          OSStatus s;
                          // The list is dropped. The status that comes back through the pointer
                          // must be that of the failed size query.
                          list<AudioObjectID>(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), &s);
                          out.push_back(s);
                      }
                      return out;
                  },
                  {kWhat, kOk}},
        FaultCase{"create_fails_once",
                  [](AudioObjectID d) { return rule(Call::CreateIOProcID, d, kAudioObjectPropertySelectorWildcard, 0, 1); },
                  [](AudioObjectID d) {
                      // Two procs on one device: the rule counts calls on the object, so the
                      // failed create of a uses it up and b gets through.
                      IORecorder a(d), b(d);
                      // A braced list is evaluated left to right, so a is created before b. The
                      // cases below that make calls inside braces need the same guarantee.
                      return std::vector<OSStatus>{a.create(), b.create()};
                  },
                  {kWhat, kOk}},
        FaultCase{"start_fails_twice",
                  [](AudioObjectID d) {
                      auto r = rule(Call::StartIO, d, kAudioObjectPropertySelectorWildcard, 0, 2);
                      // A status other than the default shows that the one set in the rule reaches
                      // the caller.
                      r.status = kAudioHardwareNotReadyError;
                      return r;
                  },
                  [](AudioObjectID d) {
                      IORecorder a(d);
                      // Start needs a created proc. The rule names StartIO, so this call is not
                      // counted and its status is left out of the list.
                      a.create();
                      return std::vector<OSStatus>{a.start(), a.start(), a.start()};
                  },
                  {kAudioHardwareNotReadyError, kAudioHardwareNotReadyError, kOk}},
        FaultCase{"stop_fails_once",
                  [](AudioObjectID d) { return rule(Call::StopIO, d, kAudioObjectPropertySelectorWildcard, 0, 1); },
                  [](AudioObjectID d) {
                      IORecorder a(d);
                      a.create();
                      a.start();
                      // The second stop is past the rule's single fault, so a failed stop can be
                      // tried again.
                      return std::vector<OSStatus>{a.stop(), a.stop()};
                  },
                  {kWhat, kOk}},
        FaultCase{"default_output_set_fails",
                  [](AudioObjectID) {
                      return rule(Call::SetPropertyData, kAudioObjectSystemObject,
                                  kAudioHardwarePropertyDefaultOutputDevice, 0, 1);
                  },
                  [](AudioObjectID d) {
                      const auto dOut = addr(kAudioHardwarePropertyDefaultOutputDevice);
                      const OSStatus failed = set(kAudioObjectSystemObject, dOut, AudioObjectID{d + 2});
                      // Turned into a status to fit the list: kOk if the default output is still
                      // d, as it was before the failed set. The rule names sets, so this read is
                      // not hit.
                      const OSStatus unchanged = value<AudioObjectID>(kAudioObjectSystemObject, dOut) == d ? kOk : kWhat;
                      return std::vector<OSStatus>{failed, unchanged, set(kAudioObjectSystemObject, dOut, AudioObjectID{d + 2})};
                  },
                  {kWhat, kOk, kOk}},
        FaultCase{"listener_add_fails",
                  [](AudioObjectID d) { return rule(Call::AddPropertyListener, d, kAudioDevicePropertyDeviceIsAlive, 0, 1); },
                  [](AudioObjectID d) {
                      ListenerLog log;
                      return std::vector<OSStatus>{log.listen(d, addr(kAudioDevicePropertyDeviceIsAlive)),
                                                   log.listen(d, addr(kAudioDevicePropertyDeviceIsAlive))};
                  },
                  {kWhat, kOk}},
        FaultCase{"has_property_says_no",
                  [](AudioObjectID d) { return rule(Call::HasProperty, d, kAudioDevicePropertyHogMode, 0, 1); },
                  [](AudioObjectID d) {
                      const auto a = addr(kAudioDevicePropertyHogMode);
                      // AudioObjectHasProperty returns a Boolean and no status, so a "no" is
                      // written as kWhat.
                      const OSStatus first = AudioObjectHasProperty(d, &a) ? kOk : kWhat;
                      const OSStatus second = AudioObjectHasProperty(d, &a) ? kOk : kWhat;
                      return std::vector<OSStatus>{first, second};
                  },
                  {kWhat, kOk}}),
    caseName<FaultCase>);

TEST_F(FaultInjection, AFailedSetChangesNothingAndNotifiesNobody) {
    loadDefault();
    ListenerLog log;
    // Listening starts before the set, or the empty log further down would prove nothing.
    log.listen(device("usb"), addr(kAudioDevicePropertyBufferFrameSize));
    system_.faults().add(rule(Call::SetPropertyData, device("usb"), kAudioDevicePropertyBufferFrameSize, 0, 1));
    EXPECT_EQ(set(device("usb"), addr(kAudioDevicePropertyBufferFrameSize), UInt32{1024}), kWhat);
    // Notices are delivered by the scheduler, so time has to pass before silence means anything.
    advance(10ms);
    // 256 is the size the device had before the set.
    EXPECT_EQ(value<UInt32>(device("usb"), addr(kAudioDevicePropertyBufferFrameSize)), 256u);
    EXPECT_TRUE(log.heard().empty());
    // Ties the failure to the rule and shows that it was counted once.
    EXPECT_EQ(system_.faults().injected(), 1u);
}

TEST_F(FaultInjection, ARemovedRuleFailsNothingMore) {
    loadDefault();
    // With kForever, a later success can come only from the removal. The ID that add returns is
    // what remove takes.
    const int id = system_.faults().add(
        rule(Call::GetPropertyData, device("usb"), kAudioDevicePropertyNominalSampleRate, 0, FaultRule::kForever));
    EXPECT_EQ(readRates(device("usb"), kAudioObjectPropertyScopeGlobal, 1), std::vector<OSStatus>{kWhat});
    system_.faults().remove(id);
    EXPECT_EQ(readRates(device("usb"), kAudioObjectPropertyScopeGlobal, 1), std::vector<OSStatus>{kOk});
}

}  // namespace
