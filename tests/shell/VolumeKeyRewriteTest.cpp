/*
 * Checks the rewriting of volume key events through a table of cases. Each case pairs a fine-step
 * state and an event with the flags expected afterwards; the loop runs the rewrite on a copy and
 * compares. Where fine steps apply, a volume press gets both the shift and option bits, unless
 * both were set already, in which case both are cleared. Releases, the brightness key and other
 * event types come through unchanged.
 */
#include <gtest/gtest.h>

#include "app/shell/VolumeKeyRewrite.h"

namespace shell {
namespace {

using platform::app::KeyEvent;

// The key code sits from bit 16 up, the press or release state in bits 8 to 15 and the repeat mark
// in bit 0; kSoundDownDown is thus 0x10A00.
constexpr long kSoundUpDown = (0L << 16) | (0x0A << 8);
constexpr long kSoundDownDown = (1L << 16) | (0x0A << 8);
constexpr long kSoundUpRepeat = kSoundUpDown | 1;
constexpr long kSoundUpUp = (0L << 16) | (0x0B << 8);
constexpr long kBrightnessUp = (2L << 16) | (0x0A << 8);
constexpr unsigned long long kShift = 0x20000, kOption = 0x80000, kCommand = 0x100000;

TEST(VolumeKeyRewrite, FlipsShiftAndOptionOnVolumePressesOnlyWhereFineStepsApply) {
    struct Case {
        const char* name;
        FineStepState state;
        KeyEvent event;
        unsigned long long flagsAfter;
    };
    const FineStepState onDefault{true, false, true};
    const FineStepState onOtherDefault{true, false, false};
    const FineStepState onAll{true, true, false};
    // The other two fields are on here, which shows that the first one, when off, overrides them.
    const FineStepState off{false, true, true};
    const Case cases[] = {
        {"plain press gets both", onDefault, {14, 8, kSoundUpDown, 0}, kShift | kOption},
        {"shift+option press loses both", onDefault, {14, 8, kSoundUpDown, kShift | kOption}, 0},
        {"shift alone gets option too", onDefault, {14, 8, kSoundDownDown, kShift}, kShift | kOption},
        {"other flags stay", onDefault, {14, 8, kSoundUpDown, kCommand}, kCommand | kShift | kOption},
        {"repeat counts as a press", onDefault, {14, 8, kSoundUpRepeat, 0}, kShift | kOption},
        {"another default output: unchanged", onOtherDefault, {14, 8, kSoundUpDown, 0}, 0},
        {"another default output with all on", onAll, {14, 8, kSoundUpDown, 0}, kShift | kOption},
        {"fine steps off", off, {14, 8, kSoundUpDown, 0}, 0},
        {"key release", onDefault, {14, 8, kSoundUpUp, 0}, 0},
        {"brightness key", onDefault, {14, 8, kBrightnessUp, 0}, 0},
        {"other subtype", onDefault, {14, 7, kSoundUpDown, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyEvent e = c.event;
        rewriteVolumeKeyEvent(14, e, c.state);
        EXPECT_EQ(e.flags, c.flagsAfter);
        EXPECT_EQ(e.data1, c.event.data1);
    }
    KeyEvent e{14, 8, kSoundUpDown, 0};
    EXPECT_FALSE(rewriteVolumeKeyEvent(10, e, onAll));  // only system-defined events are looked at
    EXPECT_EQ(e.flags, 0u);
}

}  // namespace
}  // namespace shell
