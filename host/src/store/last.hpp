#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessaly::store {

// The measurement taken or opened last in this run.
struct LastRecord {
    std::filesystem::path folder;
    std::filesystem::path page;
    std::string saveName;
};

// Shared host state behind a plain lock: held only for short reads and writes, never across a
// wait or a dialog.
class Last {
  public:
    std::optional<LastRecord> get() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

    void set(LastRecord record) {
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }

    // Runs f with the record while holding the lock, for steps that must not interleave.
    template <typename F>
    decltype(auto) locked(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(record_);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<LastRecord> record_;
};

}  // namespace tessaly::store
