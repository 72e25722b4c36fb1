// Setting the virtual IO buffer size: rounding (in 64 bits) to a multiple of 16 within 16..4096,
// the fixed target from the block winning over the application, and what each outcome writes
// into the block, announces and asks the host for.

#include <gtest/gtest.h>

#include <optional>

#include "tests/device/support/DeviceFixture.h"
#include "tests/support/CaseName.h"

namespace {

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;

struct SizeCase {
    const char* what;
    std::optional<std::uint32_t> target;  // none: no block
    std::uint32_t startFrames;            // the device's size before the request
    std::uint32_t request;
    std::uint32_t frames;                 // the device's size afterwards
    bool announced;                       // buffer properties announced and a change requested
};
TESTSUPPORT_PRINTS_AS_WHAT(SizeCase)

class BufferFrameSize : public testsupport::DeviceFixture, public ::testing::WithParamInterface<SizeCase> {
protected:
    // Goes through the same property write that is under test, so a starting size has to be one
    // that rounding leaves alone, such as 256.
    void setFrames(std::uint32_t frames) {
        ASSERT_EQ(write(dev(), kAudioDevicePropertyBufferFrameSize, kGlobal, sizeof frames, &frames), 0);
    }
};

TEST_P(BufferFrameSize, RoundsAndAnnounces) {
    const SizeCase& c = GetParam();
    // The starting size is set before the block exists, because a fixed target in the block would
    // override it. A new device already has 512, so that size needs no write.
    if (c.startFrames != 512) setFrames(c.startFrames);
    if (c.target) {
        RTDirectStats& s = createBlock(91);
        rt::store(s.virtualBufferFramesTarget, *c.target);
    }
    // Drops what setting the starting size announced, so the counts below belong to the request
    // alone.
    host.clear();

    const std::uint32_t request = c.request;
    // The write succeeds even when the size is rounded or the fixed target replaces it. The caller
    // learns the real size by reading it back.
    ASSERT_EQ(write(dev(), kAudioDevicePropertyBufferFrameSize, kGlobal, sizeof request, &request), 0);
    EXPECT_EQ(device->GetIOBufferFrames(), c.frames);

    const std::size_t fsiz = host.count(dev(), kAudioDevicePropertyBufferFrameSize);
    const std::size_t fszn = host.count(dev(), kAudioDevicePropertyBufferFrameSizeRange);
    EXPECT_EQ(fsiz, c.announced ? 3u : 0u) << "'fsiz' in the global, output and input scopes";
    EXPECT_EQ(fszn, c.announced ? 3u : 0u);
    // One change is requested from the host however many scopes are announced.
    EXPECT_EQ(host.requests().size(), c.announced ? 1u : 0u);
    // Both fields hold the resulting size even in the quiet case, where 256 was already in use and
    // nothing is announced.
    if (c.target) {
        EXPECT_EQ(rt::load(stats->virtualBufferFrames), c.frames);
        EXPECT_EQ(rt::load(stats->observedVirtualIOBufferFrames), c.frames);
    }
}

// Sizes go to the nearest multiple of 16, halves upward: 100 is 6.25 blocks and becomes 96, while
// 504 is 31.5 and becomes 512. Adding 8 to 0xFFFFFFF8 in 32 bits would wrap to 0 and end at the
// minimum of 16, hence the two huge requests. A target of 0 means none is fixed. Announcing
// depends on the size before and after, not on the request: asking for 512 at 512 with target 256
// still announces.
INSTANTIATE_TEST_SUITE_P(
    Device, BufferFrameSize,
    ::testing::Values(
        SizeCase{"100_becomes_96", {}, 512, 100, 96, true},
        SizeCase{"7_becomes_16", {}, 512, 7, 16, true},
        SizeCase{"0_becomes_16", {}, 512, 0, 16, true},
        SizeCase{"5000_becomes_4096", {}, 512, 5000, 4096, true},
        SizeCase{"near_u32_max_becomes_4096_not_16", {}, 512, 0xFFFFFFFF, 4096, true},
        SizeCase{"0xFFFFFFF8_becomes_4096", {}, 512, 0xFFFFFFF8, 4096, true},
        SizeCase{"504_rounds_to_the_current_512_quietly", {}, 512, 504, 512, false},
        SizeCase{"request_written_into_the_block", 0, 512, 256, 256, true},
        SizeCase{"fixed_256_restores_256_over_512", 256, 512, 512, 256, true},
        SizeCase{"fixed_target_rounded_like_a_request", 250, 512, 1024, 256, true},
        SizeCase{"fixed_target_already_in_use_is_quiet", 256, 256, 1024, 256, false},
        SizeCase{"request_equal_to_the_fixed_target", 256, 512, 256, 256, true},
        SizeCase{"huge_fixed_target_bounded", 0xFFFFFFFF, 512, 512, 4096, true}),
    testsupport::caseName<SizeCase>);

class BufferFrameSizeWrite : public testsupport::DeviceFixture {};

TEST_F(BufferFrameSizeWrite, MustBeExactlyFourBytes) {
    // The value would be acceptable at the right size, so only the byte count can cause the
    // refusal. Neither attempt may change the 512 frames.
    const std::uint64_t wide = 256;
    EXPECT_EQ(write(dev(), kAudioDevicePropertyBufferFrameSize, kGlobal, 8, &wide), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(write(dev(), kAudioDevicePropertyBufferFrameSize, kGlobal, 2, &wide), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(device->GetIOBufferFrames(), 512u);
}

// An old layout has no buffer fields: the request is taken, nothing is written into the block.
TEST_F(BufferFrameSizeWrite, OldLayoutBlockIsNeitherReadNorWritten) {
    // Under the current layout the target of 256 would win over the request. With version 17 the
    // request for 1024 stands, and both size fields stay 0.
    RTDirectStats& s = createBlock(17);
    rt::store(s.virtualBufferFramesTarget, 256u);
    const std::uint32_t request = 1024;
    ASSERT_EQ(write(dev(), kAudioDevicePropertyBufferFrameSize, kGlobal, sizeof request, &request), 0);
    EXPECT_EQ(device->GetIOBufferFrames(), 1024u);
    EXPECT_EQ(rt::load(s.virtualBufferFrames), 0u);
    EXPECT_EQ(rt::load(s.observedVirtualIOBufferFrames), 0u);
}

}  // namespace
