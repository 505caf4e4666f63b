/*
 * Runs the shell until the page finishes, the shell ends by itself or a watchdog hears no report
 * for too long, with lock_ guarding what the threads share.
 */
#include "export/export_run.hpp"

#include <iostream>
#include <thread>

namespace tessaly::video_export {

void ExportRun::report(const std::string& line) {
    {
        std::lock_guard guard(lock_);
        heard_ = std::chrono::steady_clock::now();
    }
    std::cout << line << std::endl;
}

void ExportRun::finish(const std::string& message, bool failed) {
    {
        std::lock_guard guard(lock_);
        // The first ending wins: a later call changes neither the status nor the output.
        if (finished_) return;
        finished_ = true;
        status_ = failed ? 1 : 0;
    }
    changed_.notify_all();
    (failed ? std::cerr : std::cout) << message << std::endl;
    shell_.close();
}

int ExportRun::run() {
    std::thread watchdog([this] { watch(); });
    shell_.run();
    // Takes effect if the shell ended without a finish, and then lets the watchdog leave so that
    // join returns.
    finish("The export stopped before the video was written.", true);
    watchdog.join();
    std::lock_guard guard(lock_);
    return status_;
}

void ExportRun::watch() {
    std::unique_lock lock(lock_);
    while (!finished_) {
        changed_.wait_for(lock, std::chrono::seconds(1));
        if (!finished_ && std::chrono::steady_clock::now() - heard_ > kSilence) {
            // finish takes lock_ itself, so the watchdog has to let go of it first.
            lock.unlock();
            finish("The page stopped answering for 5 minutes, so no video was written.", true);
            return;
        }
    }
}

}  // namespace tessaly::video_export
