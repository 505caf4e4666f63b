#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace tessaly::update {

// A lock whose waiters are continuations, not threads: a command that finds it held leaves its
// continuation in the queue and gives its thread back. The holder runs with the value guarded
// and must release by returning; nothing long may happen inside.
template <typename T>
class AsyncLock {
  public:
    using Post = std::function<void(std::function<void()>)>;
    using Critical = std::function<void(T&)>;

    AsyncLock(T initial, Post post) : value_(std::move(initial)), post_(std::move(post)) {}

    // Runs `critical` with the value once the lock is free, on a thread of `post`.
    void withLock(Critical critical) {
        {
            std::lock_guard guard(mutex_);
            if (held_) {
                waiting_.push_back(std::move(critical));
                return;
            }
            held_ = true;
        }
        post_([this, critical = std::move(critical)] { runAndPassOn(critical); });
    }

    // Blocks the calling thread until `critical` has run; for the one caller that may block.
    void withLockBlocking(Critical critical) {
        std::promise<void> done;
        withLock([&critical, &done](T& value) {
            critical(value);
            done.set_value();
        });
        done.get_future().wait();
    }

  private:
    void runAndPassOn(const Critical& critical) {
        critical(value_);
        std::lock_guard guard(mutex_);
        if (waiting_.empty()) {
            held_ = false;
            return;
        }
        post_([this, next = std::move(waiting_.front())] { runAndPassOn(next); });
        waiting_.pop_front();
    }

    T value_;
    Post post_;
    std::mutex mutex_;
    bool held_ = false;
    std::deque<Critical> waiting_;
};

}  // namespace tessaly::update
