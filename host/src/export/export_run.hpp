#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dialogs.hpp"
#include "platform/shell.hpp"

namespace tessaly::video_export {

// The export command's save dialog: the video goes to the file it was told.
class SaveTo final : public platform::Dialogs {
  public:
    explicit SaveTo(std::filesystem::path out) : out_(std::move(out)) {}
    platform::DialogChoice pickFolder(std::string_view) override {
        return platform::DialogChoice::cancelled();
    }
    platform::DialogChoice saveFile(const platform::SaveRequest&) override {
        return platform::DialogChoice::chosen(out_.string());
    }

  private:
    std::filesystem::path out_;
};

// What the export command prints and how it ends; the page's sentences come through here. A page
// that stops answering (a web process that crashed twice) ends it with a sentence, never a hang.
class ExportRun {
  public:
    explicit ExportRun(platform::Shell& shell) : shell_(shell) {}

    void report(const std::string& line);
    // The first call ends the command; later ones change nothing.
    void finish(const std::string& message, bool failed);
    // Runs the window until the page has ended the command; the command's exit status.
    int run();

  private:
    static constexpr auto kSilence = std::chrono::minutes(5);

    void watch();

    platform::Shell& shell_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
    bool finished_ = false;
    int status_ = 1;
};

}  // namespace tessaly::video_export
