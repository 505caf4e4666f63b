#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/response.hpp"
#include "platform/video.hpp"

namespace tessaly::recording {

using Json = nlohmann::json;
using EncoderFactory = std::function<Result<std::unique_ptr<platform::VideoEncoder>>(
    const std::filesystem::path&, const platform::VideoSettings&)>;

// The largest frame body taken; the shell stops reading a larger one.
constexpr std::size_t kLargestFrame = std::size_t{16} << 20;

// Recordings made inside the host, whose web view cannot make a video file itself: the page
// starts one, posts each composed frame to "/__record/{session}?t={ms}" and stops it, and the
// host offers the encoded file through the save dialog. One recording at a time (a new start
// drops one left behind by a page that is gone); the session is a secret of the page that
// started it, so nothing else can add frames to it.
class Recordings {
  public:
    Recordings(EncoderFactory encoders, std::filesystem::path scratchFolder);
    ~Recordings();

    // The new session's id. Frames of a constant-rate video say so in `settings`.
    Result<Json> start(const platform::VideoSettings& settings = {});
    // The answer to a frame posted to the pages' scheme. Main thread: it never waits.
    platform::Response frame(std::string_view uri, std::string body);
    // Ends the session without a file (an export that was cancelled).
    void drop(std::string_view session);
    // Finishes the file, asks where to save it under `name` and moves it there:
    // {path (null when the dialog was cancelled), bytes, frames, dropped}. Blocks on the dialog.
    Result<Json> stop(std::string_view session, std::string_view name, platform::Dialogs& dialogs);

  private:
    struct Session {
        std::string id;
        std::filesystem::path file;
        platform::VideoFormat format;
        std::unique_ptr<platform::VideoEncoder> encoder;
    };
    std::optional<Session> take(std::string_view id);
    // Closes the session's encoder and removes its unfinished file.
    static void discard(std::optional<Session>& session);

    EncoderFactory encoders_;
    std::filesystem::path scratch_;
    std::mutex mutex_;
    std::optional<Session> current_;
};

// The name the save dialog offers: the page's file name when it is a plain name with the
// format's extension, else "tessaly.{extension}".
std::string offeredName(std::string_view name, platform::VideoFormat format);

}  // namespace tessaly::recording
