#pragma once
// A value that writers replace and real-time readers read without a lock.
//
// Invariant: every version ever published stays allocated until the Published itself is
// destroyed, so a reference a reader got from get() never dangles, however the writers race it.
// Writers are serialised by a mutex; a reader does one acquire load. Meant for values that change
// rarely (lists of streams and controls, formats, the IO handler): each change keeps one more
// copy.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace aspl {

template <class T>
class Published {
public:
    explicit Published(T initial = T{}) { set(std::move(initial)); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Lock-free; the reference stays valid for the lifetime of this object.
    const T& get() const { return *current_.load(std::memory_order_acquire); }

    void set(T value) {
        std::lock_guard lock(mutex_);
        publishLocked(std::move(value));
    }

    // Publishes a changed copy of the current value; `change` runs under the writers' lock.
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        T next = *current_.load(std::memory_order_relaxed);
        change(next);
        publishLocked(std::move(next));
    }

private:
    void publishLocked(T value) {
        versions_.push_back(std::make_unique<const T>(std::move(value)));
        current_.store(versions_.back().get(), std::memory_order_release);
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<const T>> versions_;
    std::atomic<const T*> current_{nullptr};
};

}  // namespace aspl
