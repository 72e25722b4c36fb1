#pragma once
// Property addresses: comparison, wildcard matching and scope masks.

#include <vector>

#include "platform/coreaudio/Selectors.h"

namespace audioserver {

using Address = AudioObjectPropertyAddress;

inline bool operator==(const Address& a, const Address& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// Whether a listener registered for `pattern` hears a change of `changed`.
inline bool matches(const Address& pattern, const Address& changed) { return coreaudio::addressMatches(pattern, changed); }

// The scopes in which an object answers a property.
enum ScopeMask : unsigned {
    kGlobal = 1u << 0,
    kOutput = 1u << 1,
    kInput = 1u << 2,
    kGlobalOutput = kGlobal | kOutput,
    kAllScopes = kGlobal | kOutput | kInput,
};

inline unsigned scopeBit(AudioObjectPropertyScope scope) {
    switch (scope) {
        case kAudioObjectPropertyScopeGlobal:
            return kGlobal;
        case kAudioObjectPropertyScopeOutput:
            return kOutput;
        case kAudioObjectPropertyScopeInput:
            return kInput;
        default:
            return 0;
    }
}

// The main-element addresses of `selector` in every scope of `scopes`.
inline std::vector<Address> addressesOf(AudioObjectPropertySelector selector, unsigned scopes) {
    std::vector<Address> out;
    const AudioObjectPropertyScope all[] = {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput,
                                            kAudioObjectPropertyScopeInput};
    for (auto scope : all)
        if (scopes & scopeBit(scope)) out.push_back({selector, scope, kAudioObjectPropertyElementMain});
    return out;
}

}  // namespace audioserver
