#pragma once
// The fine volume steps: a volume-key press reaches the system with its Shift and Option flags
// flipped, so a plain press takes the system's fine step and Shift+Option a normal one.

#include "platform/app/Services.h"

namespace shell {

inline constexpr int kEventTypeSystemDefined = 14;
inline constexpr int kEventTypeTapDisabledByTimeout = -2;
inline constexpr int kSubtypeAuxControlButtons = 8;
inline constexpr unsigned long long kShiftOptionMask = 0xA0000;

struct FineStepState {
    bool fineGrained = false;
    bool fineGrainedAll = false;
    bool isQuorraToneDefault = false;
};

// A press of sound up or down: key code 0 or 1 in bits 16..31 (bit 16 ignored), key down (0x0A)
// in bits 8..15, the repeat bit ignored.
inline bool isVolumeKeyPress(const platform::app::KeyEvent& e) {
    return e.type == kEventTypeSystemDefined && e.subtype == kSubtypeAuxControlButtons &&
           (static_cast<unsigned long>(e.data1) & 0xFFFEFF00UL) == 0x0A00UL;
}

// Rewrites `event` in place when the fine steps apply to it; true when it did.
inline bool rewriteVolumeKeyEvent(int type, platform::app::KeyEvent& event, const FineStepState& state) {
    if (!state.fineGrained || type != kEventTypeSystemDefined) return false;
    if (!state.fineGrainedAll && !state.isQuorraToneDefault) return false;
    if (!isVolumeKeyPress(event)) return false;
    if ((event.flags & kShiftOptionMask) == kShiftOptionMask) event.flags &= ~kShiftOptionMask;
    else event.flags |= kShiftOptionMask;
    return true;
}

}  // namespace shell
