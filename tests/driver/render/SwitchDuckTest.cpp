// The output fade: its one-pole coefficient, target clamps, the time-constant reset, the switch
// settle with its gate, and the requests through which the control side changes them.

#include "driver/router/render/FadeRequests.h"
#include "driver/router/render/SwitchDuck.h"
#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

// Covers the output gain from the arithmetic of its ramp up to a router that ducks and recovers.
// The control side describes a change as a FadeChange and posts it; the render takes what is
// pending at its next callback, steps the gain towards the target and lifts the target again once
// the switch has settled. With the IO stopped no callback would come, so a post then applies at
// once. The first tests call the functions directly, the middle ones compare fades field by field,
// and the SwitchDuck fixture runs real callbacks on the manual clock.
TEST(FadeRamp, At48kHzAndEightMsTheGainPassesOneHalfAfter267Frames) {
    // The coefficient is the share of the distance to the target left after one frame. Half the
    // distance is gone after 384 x ln 2 = 266.2 frames, hence the limits of 266 and 267 below.
    const float a = fadeCoefficient(48000.0, 0.008f);
    EXPECT_FLOAT_EQ(a, static_cast<float>(std::exp(-1.0 / 384.0)));
    EXPECT_LT(stepFadeRamp(266, 0.0f, 1.0f, a), 0.5f);
    EXPECT_GT(stepFadeRamp(267, 0.0f, 1.0f, a), 0.5f);
}

TEST(FadeRamp, RateAndTimeConstantFallBacks) {
    EXPECT_FLOAT_EQ(fadeCoefficient(500.0, 0.008f), fadeCoefficient(48000.0, 0.008f)) << "rate up to 1000 Hz";
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, 0.0f), fadeCoefficient(48000.0, 0.008f)) << "tau 0";
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, -1.0f), fadeCoefficient(48000.0, 0.008f));
    // The product of rate and time constant is raised to 1, so even a tiny time constant leaves
    // e^-1 of the distance after a frame and never divides by almost nothing.
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, 1e-9f), static_cast<float>(std::exp(-1.0))) << "rate x tau below 1";
}

TEST(FadeRamp, EveryChannelOfAFrameGetsTheSameGain) {
    std::vector<float> buffer(8, 1.0f);
    const float a = 0.5f;
    // The gain is stepped before it is applied, so the first frame already gets 0.5, then 0.75,
    // 0.875 and 0.9375. The return value is the last frame's gain, from which the next buffer can
    // go on.
    const float g = applyFadeRamp(buffer.data(), 4, 2, 0.0f, 1.0f, a);
    EXPECT_FLOAT_EQ(buffer[0], 0.5f);
    EXPECT_FLOAT_EQ(buffer[1], 0.5f);
    EXPECT_FLOAT_EQ(buffer[2], 0.75f);
    EXPECT_FLOAT_EQ(buffer[7], 0.9375f);
    EXPECT_FLOAT_EQ(g, 0.9375f);
}

TEST(SwitchSettle, SettledAndGateRules) {
    // A time equal to now counts as passed, in the hold as in the hard deadline. 0 stands for
    // unset and not for a time long gone; otherwise a switch without a hard deadline would settle
    // at once.
    constexpr std::int64_t now = 10'000'000'000;
    struct Case {
        const char* what;
        std::uint32_t hold;
        std::int64_t holdDeadline, hardDeadline;
        bool locked, settled;
    } settle[] = {
        {"no hold", 0, now + 1'000'000, 0, false, true},
        {"hold running", 150, now + 1, now + 2, true, false},
        {"hold passed and locked", 150, now, 0, true, true},
        {"hold passed, not locked", 150, now - 1, 0, false, false},
        {"hard deadline passed", 150, now + 1'000'000, now, false, true},
        {"hard deadline unset never settles", 150, now + 1'000'000, 0, false, false},
    };
    for (const auto& c : settle)
        EXPECT_EQ(switchSettled(c.hold, now, c.holdDeadline, c.hardDeadline, c.locked), c.settled) << c.what;

    // The gate time has to pass first, and a lock does not open the gate early. After it, either a
    // lock or a passed unlock time is enough.
    struct Gate {
        const char* what;
        std::int64_t gate, unlock;
        bool locked, open;
    } gates[] = {
        {"no gate times", 0, 0, false, true},
        {"gate time ahead", now + 1, 0, true, false},
        {"gate passed and locked", now - 1, 0, true, true},
        {"gate passed, unlocked, no unlock time", now - 1, 0, false, false},
        {"gate passed, unlock time passed", now - 1, now, false, true},
        {"gate passed, unlock time ahead", now - 1, now + 1, false, false},
    };
    for (const auto& g : gates) EXPECT_EQ(fadeGateOpen(now, g.gate, g.unlock, g.locked), g.open) << g.what;
}

// Plain copies of the fade's atomics, so that two fades can be compared whole. Exact equality of
// the floats is right here because both routes should store the same values, not nearly the same
// ones.
struct FadeFields {
    float target, tau, gain;
    bool armed;
    std::int64_t hold, hard, gate, unlock;
    bool operator==(const FadeFields&) const = default;
};
FadeFields fieldsOf(const OutputFade& f) {
    return {f.target.load(), f.tau.load(), f.gain.load(), f.switchDuckArmed.load(), f.settleHoldDeadline.load(),
            f.settleHardDeadline.load(), f.gateTime.load(), f.unlockTime.load()};
}
// A fade as a callback may leave it: ducked, a settle armed, a short time constant.
void seedRenderFade(OutputFade& f) {
    // Starts the fade from unusual values, with deadlines counted from 5 s where the cases count
    // from 10 s, so a field that a change should have left alone shows up when it is overwritten.
    applyFadeChange(f, switchSettleArmed(5'000'000'000, 150).then(fadeTo(0.25f, kIoStartFadeTau)).then(gainTo(0.5f)));
}

// Changes posted before the render's next callback reach it as if each had been applied in turn.
TEST(FadeRequest, ChangesPostedBeforeACallbackAreTakenInOrderAsOne) {
    constexpr std::int64_t now = 10'000'000'000;
    struct Case {
        const char* what;
        std::vector<FadeChange> changes;
    } cases[] = {
        {"switch: duck, then settle", {fadeTo(0.0f, kDefaultFadeTau).then(switchSettleCleared()), switchSettleArmed(now, 150)}},
        {"switch failed: settle, then cleared and back up",
         {switchSettleArmed(now, 150), switchSettleCleared().then(fadeTo(1.0f, kDefaultFadeTau))}},
        {"restart keeps the time constant",
         {switchSettleCleared().then(targetTo(0.0f)), switchSettleArmed(now, 6000).without(FadeChange::Tau)}},
        {"IO start, failed start", {ioStartFade(now), switchSettleCleared().then(fadeTo(1.0f, kDefaultFadeTau)).then(gainTo(1.0f))}},
        {"hold capped at 6 s", {switchSettleArmed(now, 9000)}},
        {"an empty change changes nothing", {FadeChange{}}},
    };
    // The same changes take two routes from the same seed: posted together and served once, or
    // applied one by one. The results must match, including fields that a later change overrides
    // or leaves out.
    for (const auto& c : cases) {
        OutputFade served, direct;
        seedRenderFade(served);
        seedRenderFade(direct);
        FadeRequests requests;
        for (const FadeChange& change : c.changes) {
            // The last argument says whether the IO is stopped; false leaves the change waiting
            // for a callback.
            requests.post(served, change, false);
            applyFadeChange(direct, change);
        }
        OutputFade untouched;
        seedRenderFade(untouched);
        EXPECT_EQ(fieldsOf(served), fieldsOf(untouched)) << c.what << ": nothing moves before the callback";
        requests.serve(served);
        EXPECT_EQ(fieldsOf(served), fieldsOf(direct)) << c.what;
        EXPECT_FALSE(requests.pending()) << c.what;
    }
    // The table compares the two routes only with each other, so the cap itself needs an absolute
    // figure: 9000 ms must end 6 s after now.
    OutputFade capped;
    applyFadeChange(capped, switchSettleArmed(now, 9000));
    EXPECT_EQ(capped.settleHoldDeadline.load(), now + 6'000'000'000);
}

TEST(FadeRequest, ATakenRequestIsNotAppliedAgain) {
    OutputFade fade;
    FadeRequests requests;
    requests.post(fade, switchSettleArmed(1'000'000'000, 150).then(targetTo(0.0f)), false);
    ASSERT_TRUE(requests.serve(fade));
    // The render settles the switch on its own: the target back up, the duck disarmed.
    applyFadeChange(fade, targetTo(1.0f).then(switchSettleCleared()));
    // This change carries a time constant but no target. Had the first request's target of 0
    // stayed behind in the pending change, serving this one would duck the output again.
    requests.post(fade, fadeTo(0.0f, kIoStartFadeTau).without(FadeChange::Target), false);
    ASSERT_TRUE(requests.serve(fade));
    EXPECT_EQ(fade.target.load(), 1.0f) << "the earlier duck came back";
    EXPECT_FALSE(fade.switchDuckArmed.load());
    EXPECT_EQ(fade.tau.load(), kIoStartFadeTau);
    EXPECT_FALSE(requests.serve(fade)) << "nothing pending";
}

TEST(FadeRequest, WithTheIOStoppedAChangeAndWhatWasPendingApplyAtOnce) {
    constexpr std::int64_t now = 2'000'000'000;
    OutputFade fade, expected;
    FadeRequests requests;
    requests.post(fade, fadeTo(0.0f, kDefaultFadeTau).then(switchSettleCleared()), false);  // IO running
    requests.post(fade, ioStartFade(now), true);  // stopped before a callback took the first
    // The order matters: the waiting change goes first and the new one on top, so where both set a
    // field the IO start wins.
    applyFadeChange(expected, fadeTo(0.0f, kDefaultFadeTau).then(switchSettleCleared()).then(ioStartFade(now)));
    EXPECT_EQ(fieldsOf(fade), fieldsOf(expected));
    EXPECT_FALSE(requests.pending());
    EXPECT_FALSE(requests.serve(fade));

    // applyPending does the same for a waiting change when there is no new one to post.
    requests.post(fade, targetTo(1.0f), false);
    requests.applyPending(fade);
    EXPECT_EQ(fade.target.load(), 1.0f) << "what the stopped IO left untaken";
    EXPECT_FALSE(requests.pending());
}

class SwitchDuck : public RenderFixture {
protected:
    // Two pushes are needed because the start reads one period behind the write position: 1024 -
    // 512. This callback plays those last 512 frames, so the FIFO is empty afterwards and the next
    // one needs a push first.
    void startPlaying() {
        push(512);
        push(512);
        setOutputHostTime(hostNow() + 1000);
        render(512);
        ASSERT_TRUE(router->signals.renderStarted.load());
    }
    // The clock moves only after the render, so deadlines are judged at the time before the step,
    // and each call leaves the clock about 10.7 ms further on.
    void playOne() {
        push(512);
        render(512);
        advanceFrames(512);
    }
};

TEST_F(SwitchDuck, TargetsOutsideZeroToOneAreClamped) {
    startPlaying();
    struct Case {
        float target, gain;
    } cases[] = {{1.5f, 1.0f}, {-2.0f, 0.0f}};
    // The clamp is seen through the gain: with so short a time constant, 512 frames bring it to
    // the target in use, which must be 1 or 0 and not the stored 1.5 or -2.
    for (const auto& c : cases) {
        state().fade.target.store(c.target);
        state().fade.tau.store(1e-6f);  // a step within one frame
        playOne();
        EXPECT_FLOAT_EQ(state().fade.gain.load(), c.gain) << c.target;
    }
}

TEST_F(SwitchDuck, TheFadeInTimeConstantEndsOnceTheGainIsBack) {
    startPlaying();
    state().fade.gain.store(0.0f);
    state().fade.tau.store(kIoStartFadeTau);
    playOne();
    EXPECT_FLOAT_EQ(state().fade.tau.load(), kIoStartFadeTau) << "gain 0.995 is not back yet";
    // The first callback left about 0.005 of the distance, and this one leaves about 0.005 of
    // that, so the gain passes the 0.999 at which the default time constant returns.
    playOne();
    EXPECT_GE(state().fade.gain.load(), 0.999f);
    EXPECT_FLOAT_EQ(state().fade.tau.load(), kDefaultFadeTau);
}

TEST_F(SwitchDuck, TheSilentPathsStepTheRamp) {
    state().fade.gain.store(0.0f);
    // While reconfiguring, the callback plays nothing but still has to move the gain, or audio
    // would later resume from the old one. 512 frames at 384 per time constant give 1 - e^-1.33 =
    // 0.74.
    router->outputDevice.reconfiguring.store(true);
    render(512);
    EXPECT_TRUE(allSilent());
    EXPECT_GT(state().fade.gain.load(), 0.7f) << "512 frames of an 8 ms ramp";
}

TEST_F(SwitchDuck, AfterASwitchTheTargetReturnsOnceTheHoldHasPassedAndThePhaseIsLocked) {
    rt::store(stats().outputSwitchLockHoldMsRequest, 150u);
    startPlaying();
    router->requestOutputFade(fadeTo(0.0f, kDefaultFadeTau).then(switchSettleArmed(clock.steadyNanos(), 150)));
    // 1 means not locked and 0 locked, so the callback after the hold has to keep the duck, and
    // only the status stored later releases it.
    rt::store(stats().phaseLockStatus, 1u);

    playOne();
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "hold running";
    advanceMs(150);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "hold passed but not locked";
    rt::store(stats().phaseLockStatus, 0u);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 1.0f);
    EXPECT_FALSE(state().fade.switchDuckArmed.load());
    EXPECT_EQ(rt::load(stats().outputSwitchLockHoldMsEffective), 150u);
}

TEST_F(SwitchDuck, WithoutALockTheHardDeadlineRestoresTheTarget) {
    startPlaying();
    router->requestOutputFade(fadeTo(0.0f, kDefaultFadeTau).then(switchSettleArmed(clock.steadyNanos(), 150)));
    rt::store(stats().phaseLockStatus, 1u);
    // The first callback runs at 1199 ms. The second runs at about 1210.7, because playOne moves
    // the clock as well, so the test places the hard deadline between these two times.
    advanceMs(1199);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 0.0f);
    advanceMs(1);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 1.0f);
}

TEST_F(SwitchDuck, AHoldOfZeroRestoresAtTheFirstOpenGateWithACallbackBuffered) {
    rt::store(stats().outputSwitchLockHoldMsRequest, 9000u);
    startPlaying();
    router->requestOutputFade(switchSettleArmed(clock.steadyNanos(), 0).then(fadeTo(0.0f, kDefaultFadeTau)));
    rt::store(stats().outputSwitchLockHoldMsRequest, 0u);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "the 3 ms gate is still closed";
    advanceMs(3);
    // Calls render directly because playOne would push. Well over 3 ms have passed by now, so the
    // gate is open and the empty FIFO is what keeps the target at 0.
    render(512);  // nothing new buffered
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "the FIFO must hold a callback";
    playOne();
    EXPECT_EQ(state().fade.target.load(), 1.0f);
}

TEST_F(SwitchDuck, TheHoldRequestIsCappedAndWrittenBack) {
    rt::store(stats().outputSwitchLockHoldMsRequest, 9000u);
    startPlaying();
    // Arms the settle with 150 ms while the request says 9000. The callback goes by the request,
    // so the effective hold becomes the capped 6000 and not 150.
    router->requestOutputFade(switchSettleArmed(clock.steadyNanos(), 150));
    playOne();
    EXPECT_EQ(rt::load(stats().outputSwitchLockHoldMsRequest), 6000u);
    EXPECT_EQ(rt::load(stats().outputSwitchLockHoldMsEffective), 6000u);
}

}  // namespace
