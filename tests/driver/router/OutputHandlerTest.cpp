// The output handler's block normalizer and its discontinuity rules, seen at the FIFO's push
// records.

#include "driver/router/DriverOnlyOutputHandler.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/driver/support/RouterFixture.h"

namespace {

using namespace driver::router;

// Drives the output handler with write-mix cycles and reads the outcome from the router's push
// records, since the samples themselves are not compared. The fixture builds a router, hands it to
// the handler and keeps a plain pointer for inspection. A cycle first sets the timing and then
// mixes, because the handler judges continuity and block size from the timing it was last given.
// The tests then compare frame counts and timestamps per push.
class OutputHandler : public testsupport::RouterFixture {
public:
    // The handler takes ownership of the fixture's router, so `r` is fetched back from the handler
    // and is valid only as long as the handler lives.
    void SetUp() override {
        build(false);
        handler = std::make_unique<DriverOnlyOutputHandler>(std::move(router));
        r = handler->router();
    }
    void TearDown() override {
        // The handler goes first because it owns the router built by the fixture.
        handler.reset();
        RouterFixture::TearDown();
    }

    AudioStreamBasicDescription format(std::uint32_t channels) {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 48000;
        f.mChannelsPerFrame = channels;
        f.mBytesPerFrame = channels * 4;
        return f;
    }
    // One write-mix cycle of `frames` at sample time `t` with valid timing.
    void cycle(double t, std::uint32_t frames, std::uint32_t fixedBlock, std::uint32_t channels = 2) {
        // Host time advances with sample time from 1000, so successive cycles look continuous. `t`
        // must not be negative, because it is cast to an unsigned host time.
        handler->SetCurrentOutputTiming(t, 1000 + static_cast<std::uint64_t>(t), frames, fixedBlock, true);
        std::vector<float> mix(static_cast<std::size_t>(frames) * channels, 0.1f);
        handler->handleMix(format(channels), t, t, mix.data(), static_cast<std::uint32_t>(mix.size() * 4));
    }
    std::vector<std::pair<std::uint64_t, double>> pushes() {  // (frames, timestamp) per push
        std::vector<std::pair<std::uint64_t, double>> out;
        const auto n = r->fifo().pushRecordCounter.load();
        for (std::uint64_t i = 0; i < n; ++i) {
            // The records form a ring, so this list is complete only while a test makes no more
            // than kPushRecordCount pushes.
            const auto& rec = r->fifo().pushRecords[i % kPushRecordCount];
            out.emplace_back(rec.endPos.load() - rec.startPos.load(), rec.timestamp.load());
        }
        return out;
    }

    std::unique_ptr<DriverOnlyOutputHandler> handler;
    DriverDirectOutputRouter* r = nullptr;
};

using Pushes = std::vector<std::pair<std::uint64_t, double>>;

TEST_F(OutputHandler, ReblocksA512MixInto480Blocks) {
    cycle(0, 512, 480);
    EXPECT_EQ(pushes(), (Pushes{{480, 0}}));
    cycle(512, 512, 480);
    EXPECT_EQ(pushes(), (Pushes{{480, 0}, {480, 480}})) << "the second block starts with the 32 kept frames";
    // By now 64 frames wait (32 + 512 - 480), so the third block starts at 1024 - 64 = 960.
    cycle(1024, 512, 480);
    EXPECT_EQ(pushes(), (Pushes{{480, 0}, {480, 480}, {480, 960}}));
}

TEST_F(OutputHandler, ABlockEqualToTheBufferOrNoneIsPushedWhole) {
    cycle(0, 512, 480);
    cycle(512, 256, 256);  // drops the 32 waiting frames
    cycle(768, 300, 0);
    EXPECT_EQ(pushes(), (Pushes{{480, 0}, {256, 512}, {300, 768}}));
    EXPECT_TRUE(r->fifo().pushRecords[1].cycleTimingValid.load()) << "timestamp matched the cycle";
}

TEST_F(OutputHandler, DiscontinuitiesDropThePartialBlock) {
    struct Case {
        const char* what;
        double nextSampleTime;
        std::uint64_t nextHostTime;
        std::uint32_t channels;
        bool dropped;
    } cases[] = {
        {"continuous", 512, 1512, 2, false},
        {"host time backwards", 512, 10, 2, true},
        {"host time jumps 0.5 s", 512, 1512 + 500'000'001, 2, true},
        {"sample time backwards", -50, 1512, 2, true},
        {"sample step above 8 buffers", 512 + 4097, 1512, 2, true},
        {"channel count changes", 512, 1512, 1, true},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh handler and empty records, so the fixture's own set-up and
        // tear-down are run again inside the loop.
        SetUp();
        cycle(0, 512, 480);  // 32 frames wait
        handler->SetCurrentOutputTiming(c.nextSampleTime, c.nextHostTime, 512, 480, true);
        std::vector<float> mix(static_cast<std::size_t>(512) * c.channels, 0.1f);
        handler->handleMix(format(c.channels), c.nextSampleTime, c.nextSampleTime, mix.data(),
                           static_cast<std::uint32_t>(mix.size() * 4));
        const auto p = pushes();
        ASSERT_EQ(p.size(), 2u) << c.what;
        // Both outcomes give two pushes, so only the timestamp tells them apart: 480 when the 32
        // kept frames lead the block, the new cycle's sample time when they were dropped.
        EXPECT_EQ(p[1].second, c.dropped ? c.nextSampleTime : 480.0) << c.what;
        TearDown();
    }
}

TEST_F(OutputHandler, InvalidTimingPushesWithoutCycleTiming) {
    handler->SetCurrentOutputTiming(0, 0, 512, 0, false);
    std::vector<float> mix(1024, 0.1f);
    handler->handleMix(format(2), 0, 0, mix.data(), 4096);
    ASSERT_EQ(r->fifo().pushRecordCounter.load(), 1u);
    EXPECT_FALSE(r->fifo().pushRecords[0].cycleTimingValid.load());
    EXPECT_EQ(r->fifo().pushRecords[0].cycleHostTime.load(), 0u);
}

TEST_F(OutputHandler, MalformedFormatsAreIgnored) {
    std::vector<float> mix(1024, 0.1f);
    auto padded = format(2);
    padded.mBytesPerFrame = 12;  // not channels x 4: reading floats would misalign every frame
    handler->handleMix(padded, 0, 0, mix.data(), 4096);
    handler->handleMix(format(0), 0, 0, mix.data(), 4096);
    handler->handleMix(format(2), 0, 0, nullptr, 4096);
    handler->handleMix(format(2), 0, 0, mix.data(), 4);  // less than a frame
    EXPECT_EQ(r->fifo().pushRecordCounter.load(), 0u);
}

}  // namespace
