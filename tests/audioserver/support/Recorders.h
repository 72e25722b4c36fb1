/*
 * Lets a test watch what the audio hardware interface calls back with: property notices in one
 * class, IO cycles in the other. In both, a static function with the C callback signature recovers
 * its object from the client-data pointer, appends a record under the mutex and wakes any waiter,
 * while the test thread takes copies or waits for a condition. The interface is given the object's
 * address at registration, so the destructors undo what is still registered.
 */
#pragma once
// Listener and IO-proc recorders for tests of the hardware interface.

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/coreaudio/CoreAudio.h"

namespace testsupport {

// Records every notice its listeners receive. Remove all before the recorder goes away.
class ListenerLog {
public:
    struct Heard {
        AudioObjectID object;
        std::vector<AudioObjectPropertyAddress> addresses;
        std::thread::id thread;
        UInt64 hostTime;
    };

    ~ListenerLog() {
        for (const auto& [object, address] : registered_) AudioObjectRemovePropertyListener(object, &address, &proc, this);
    }

    OSStatus listen(AudioObjectID object, AudioObjectPropertyAddress address) {
        const OSStatus s = AudioObjectAddPropertyListener(object, &address, &proc, this);
        // Remembered only after a successful registration, so the destructor removes just what was
        // really added.
        if (s == kAudioHardwareNoError) registered_.emplace_back(object, address);
        return s;
    }
    OSStatus stop(AudioObjectID object, AudioObjectPropertyAddress address) {
        // The entry is dropped here so that the destructor does not remove the same listener a
        // second time. The address is compared field by field because the struct has no equality
        // operator.
        std::erase_if(registered_, [&](const auto& r) {
            return r.first == object && r.second.mSelector == address.mSelector && r.second.mScope == address.mScope &&
                   r.second.mElement == address.mElement;
        });
        return AudioObjectRemovePropertyListener(object, &address, &proc, this);
    }

    // Returns a copy, so the caller can walk it while further notices arrive.
    std::vector<Heard> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    // Notices of `object` naming `selector`.
    std::size_t count(AudioObjectID object, AudioObjectPropertySelector selector) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(heard_.begin(), heard_.end(), [&](const Heard& h) {
            return h.object == object && std::any_of(h.addresses.begin(), h.addresses.end(), [&](const auto& a) {
                       return a.mSelector == selector;
                   });
        }));
    }
    // The predicate gets the list of notices with the mutex held. It must not call heard(),
    // count() or clear(), which lock the same non-recursive mutex. On timeout the result is the
    // predicate's last verdict.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(heard_); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        heard_.clear();
    }

private:
    static OSStatus proc(AudioObjectID object, UInt32 n, const AudioObjectPropertyAddress* addresses, void* self) {
        auto* log = static_cast<ListenerLog*>(self);
        {
            std::lock_guard lock(log->mutex_);
            // The addresses are copied because the pointer belongs to the caller of this callback;
            // the record has to outlive the call.
            log->heard_.push_back({object, {addresses, addresses + n}, std::this_thread::get_id(), mach_absolute_time()});
        }
        log->changed_.notify_all();
        return kAudioHardwareNoError;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> registered_;
};

// An IO proc that records each call and writes a recognisable signal: every sample of channel c
// (counted across buffers) in frame f of call k is `signal(k, f, c)`.
class IORecorder {
public:
    struct Call {
        AudioTimeStamp now;
        AudioTimeStamp output;
        UInt64 hostAtCall;
        UInt32 frames;
        std::vector<UInt32> channels;
        std::thread::id thread;
    };

    static float signal(std::size_t call, UInt32 frame, UInt32 channel) {
        // For example call 98, frame 480, channel 1 gives 0.001 + 0.00048 + 0.1 = 0.10148. The
        // call number wraps at 97, which keeps its share below 0.1, the step between channels.
        return static_cast<float>((call % 97) * 0.001 + frame * 1e-6 + channel * 0.1);
    }

    explicit IORecorder(AudioObjectID device) : device_(device) {}
    ~IORecorder() {
        if (id_) AudioDeviceDestroyIOProcID(device_, id_);
    }

    OSStatus create() { return AudioDeviceCreateIOProcID(device_, &proc, this, &id_); }
    OSStatus start() { return AudioDeviceStart(device_, id_); }
    OSStatus stop() { return AudioDeviceStop(device_, id_); }
    OSStatus destroy() {
        const OSStatus s = AudioDeviceDestroyIOProcID(device_, id_);
        // The id is cleared only on success; after a failure the destructor tries once more.
        if (s == kAudioHardwareNoError) id_ = nullptr;
        return s;
    }
    AudioDeviceIOProcID id() const { return id_; }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Waits until at least `n` calls have been recorded; false on timeout.
    bool waitForCalls(std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    }

    // Runs inside each call, before the signal is written (tests that block or stop from inside).
    std::function<void(IORecorder&)> inside;

private:
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp* output, void* self) {
        auto* r = static_cast<IORecorder*>(self);
        // Called without the mutex, so the hook may use count() or stop(). Inside call k, count()
        // still returns k, because the call is recorded at the end.
        if (r->inside) r->inside(*r);
        // The host time is taken after the hook returns, so time spent blocking in the hook shows
        // up in hostAtCall.
        Call c{*now, *output, mach_absolute_time(), 0, {}, std::this_thread::get_id()};
        std::size_t k;
        {
            std::lock_guard lock(r->mutex_);
            k = r->calls_.size();
        }
        UInt32 channel = 0;
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b) {
            AudioBuffer& buf = out->mBuffers[b];
            c.channels.push_back(buf.mNumberChannels);
            // Samples are 4-byte floats: 4096 bytes with 2 channels are 512 frames.
            const UInt32 frames = buf.mDataByteSize / (4 * buf.mNumberChannels);
            if (b == 0) c.frames = frames;
            auto* data = static_cast<float*>(buf.mData);
            for (UInt32 f = 0; f < frames; ++f)
                for (UInt32 ch = 0; ch < buf.mNumberChannels; ++ch) data[f * buf.mNumberChannels + ch] = signal(k, f, channel + ch);
            // Carries the channel number on to the next buffer: two stereo buffers hold channels 0
            // and 1, then 2 and 3.
            channel += buf.mNumberChannels;
        }
        {
            std::lock_guard lock(r->mutex_);
            // Recorded after the samples are written, so once waitForCalls(n) succeeds the buffers
            // of those n calls have been filled.
            r->calls_.push_back(std::move(c));
        }
        r->called_.notify_all();
        return kAudioHardwareNoError;
    }

    AudioObjectID device_;
    AudioDeviceIOProcID id_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable called_;
    std::vector<Call> calls_;
};

}  // namespace testsupport
