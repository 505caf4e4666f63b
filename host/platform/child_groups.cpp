// What every back-end's ChildGroups shares: which groups run, whether the app is ending, and
// how often the user stopped them. Each back-end implements `stop` itself.
#include "platform/process.hpp"

namespace tessaly::platform {

void ChildGroups::finished(int group) {
    std::lock_guard lock(mutex_);
    running_.erase(group);
    changed_.notify_all();
}

bool ChildGroups::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

void ChildGroups::endAll(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    ending_ = true;
    stop(lock, running_, grace);
}

void ChildGroups::stopRunning(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    ++stops_;
    stop(lock, std::set<int>(running_), grace);
}

std::uint64_t ChildGroups::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

}  // namespace tessaly::platform
