// The output fade: its one-pole coefficient, target clamps, the time-constant reset, and the
// switch settle with its gate.

#include "driver/router/render/SwitchDuck.h"
#include "tests/driver/render/RenderFixture.h"

namespace {

using namespace rendertest;

TEST(FadeRamp, At48kHzAndEightMsTheGainPassesOneHalfAfter267Frames) {
    const float a = fadeCoefficient(48000.0, 0.008f);
    EXPECT_FLOAT_EQ(a, static_cast<float>(std::exp(-1.0 / 384.0)));
    EXPECT_LT(stepFadeRamp(266, 0.0f, 1.0f, a), 0.5f);
    EXPECT_GT(stepFadeRamp(267, 0.0f, 1.0f, a), 0.5f);
}

TEST(FadeRamp, RateAndTimeConstantFallBacks) {
    EXPECT_FLOAT_EQ(fadeCoefficient(500.0, 0.008f), fadeCoefficient(48000.0, 0.008f)) << "rate up to 1000 Hz";
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, 0.0f), fadeCoefficient(48000.0, 0.008f)) << "tau 0";
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, -1.0f), fadeCoefficient(48000.0, 0.008f));
    EXPECT_FLOAT_EQ(fadeCoefficient(48000.0, 1e-9f), static_cast<float>(std::exp(-1.0))) << "rate x tau below 1";
}

TEST(FadeRamp, EveryChannelOfAFrameGetsTheSameGain) {
    std::vector<float> buffer(8, 1.0f);
    const float a = 0.5f;
    const float g = applyFadeRamp(buffer.data(), 4, 2, 0.0f, 1.0f, a);
    EXPECT_FLOAT_EQ(buffer[0], 0.5f);
    EXPECT_FLOAT_EQ(buffer[1], 0.5f);
    EXPECT_FLOAT_EQ(buffer[2], 0.75f);
    EXPECT_FLOAT_EQ(buffer[7], 0.9375f);
    EXPECT_FLOAT_EQ(g, 0.9375f);
}

TEST(SwitchSettle, SettledAndGateRules) {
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

class SwitchDuck : public RenderFixture {
protected:
    void startPlaying() {
        push(512);
        push(512);
        setOutputHostTime(hostNow() + 1000);
        render(512);
        ASSERT_TRUE(router->renderStarted.load());
    }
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
    playOne();
    EXPECT_GE(state().fade.gain.load(), 0.999f);
    EXPECT_FLOAT_EQ(state().fade.tau.load(), kDefaultFadeTau);
}

TEST_F(SwitchDuck, TheSilentPathsStepTheRamp) {
    state().fade.gain.store(0.0f);
    router->reconfiguring.store(true);
    render(512);
    EXPECT_TRUE(allSilent());
    EXPECT_GT(state().fade.gain.load(), 0.7f) << "512 frames of an 8 ms ramp";
}

TEST_F(SwitchDuck, AfterASwitchTheTargetReturnsOnceTheHoldHasPassedAndThePhaseIsLocked) {
    rt::store(stats().outputSwitchLockHoldMsRequest, 150u);
    startPlaying();
    setOutputFade(state().fade, 0.0f, kDefaultFadeTau);
    armSwitchSettle(state().fade, clock.steadyNanos(), 150);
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
    setOutputFade(state().fade, 0.0f, kDefaultFadeTau);
    armSwitchSettle(state().fade, clock.steadyNanos(), 150);
    rt::store(stats().phaseLockStatus, 1u);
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
    armSwitchSettle(state().fade, clock.steadyNanos(), 0);
    setOutputFade(state().fade, 0.0f, kDefaultFadeTau);
    rt::store(stats().outputSwitchLockHoldMsRequest, 0u);
    playOne();
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "the 3 ms gate is still closed";
    advanceMs(3);
    render(512);  // nothing new buffered
    EXPECT_EQ(state().fade.target.load(), 0.0f) << "the FIFO must hold a callback";
    playOne();
    EXPECT_EQ(state().fade.target.load(), 1.0f);
}

TEST_F(SwitchDuck, TheHoldRequestIsCappedAndWrittenBack) {
    rt::store(stats().outputSwitchLockHoldMsRequest, 9000u);
    startPlaying();
    armSwitchSettle(state().fade, clock.steadyNanos(), 150);
    playOne();
    EXPECT_EQ(rt::load(stats().outputSwitchLockHoldMsRequest), 6000u);
    EXPECT_EQ(rt::load(stats().outputSwitchLockHoldMsEffective), 6000u);
}

}  // namespace
