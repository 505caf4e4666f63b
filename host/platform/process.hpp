#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessaly::platform {

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // after the program's own name
    std::vector<std::string> environment;  // "NAME=value": the child's whole environment
    std::filesystem::path workingFolder;   // empty: the host's
};

// The first folder of the list holding an executable program of that name; relative folders
// are skipped, so nothing is ever run from the working folder.
std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::string>& folders);

// Runs with all three standard streams connected to nothing and waits: the exit status
// (non-zero also for a child ended by a signal), or why it could not be started or waited for.
Result<int> runSilently(const ChildSpec& spec);

// This process's id, and whether a process of that id is running: scratch folders carry the id
// of the copy of the app that made them.
unsigned long currentProcessId();
bool processIsRunning(unsigned long id);

// The children that must not outlive the app: each runs in a group of its own (a process group
// on POSIX systems, a job object on Windows), and ending the app ends the groups still running.
// Once ending, no new child starts.
class ChildGroups {
  public:
    // Under the lock, so no child can start after endAll has looked.
    template <typename Start>
    std::optional<int> start(Start&& startGroup) {
        std::lock_guard lock(mutex_);
        if (ending_) return std::nullopt;
        int group = startGroup();
        if (group > 0) running_.insert(group);
        return group;
    }
    void finished(int group);
    bool ending() const;
    // Asks every group to stop, and kills those still running after `grace`.
    void endAll(std::chrono::milliseconds grace);
    // The same for the groups running now, while the app goes on (new children may start).
    void stopRunning(std::chrono::milliseconds grace);
    // How many times stopRunning was asked: a child that ended while this count grew was
    // stopped by the user rather than failing of itself.
    std::uint64_t stops() const;

  private:
    // Under the lock: SIGTERM to `groups`, and SIGKILL to those still running after `grace`.
    void stop(std::unique_lock<std::mutex>& lock, const std::set<int>& groups,
              std::chrono::milliseconds grace);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> running_;
    bool ending_ = false;
    std::uint64_t stops_ = 0;
};

inline constexpr std::string_view kAppEnding = "The app is ending.";

struct PipedRun {
    int status = 0;                        // the exit status when waiting worked
    std::optional<std::string> waitError;  // why waiting for the child failed
    std::string errorText;                 // its whole standard error ("" when reading failed)
};

// Runs with standard input connected to nothing and both output streams piped. Standard output
// goes to `onOutput` in pieces as it comes (returning false stops reading and closes the pipe);
// a thread of its own reads standard error meanwhile, so neither pipe can fill. Fails with the
// reason the child could not be started, or kAppEnding when the app is ending.
Result<PipedRun> runPiped(const ChildSpec& spec, ChildGroups& groups,
                          const std::function<bool(std::string_view)>& onOutput);

}  // namespace tessaly::platform
