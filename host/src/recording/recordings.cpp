/*
 * Takes a video from posted frames to a file the user picks. A start opens an encoder on a hidden
 * file in the scratch folder and makes it the current session; frames are checked and pushed into
 * it; a stop or a drop first takes the session out. Starting, pushing and taking share one mutex,
 * while finishing the file and waiting for the dialog happen outside it. The scratch file does not
 * outlive its session unless removing it fails, which is ignored.
 */
#include "recording/recordings.hpp"

#include <charconv>
#include <system_error>

#include "core/path_text.hpp"
#include "core/secret.hpp"

namespace tessaly::recording {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFramePrefix = "app://main/__record/";
constexpr const char* kNoRecording = "There is no such recording running.";

platform::Response answer(int status, std::string reason) {
    return {status,
            reason,
            "text/plain; charset=utf-8",
            {{"Content-Type", "text/plain; charset=utf-8"}},
            reason};
}

// "{session}?t={ms}" after the prefix.
bool readFrameAddress(std::string_view rest, std::string_view& session, std::uint64_t& ms) {
    // The text "ab12?t=40" gives the session "ab12" and 40 ms. The digits must fill the rest:
    // "40x" stops early, "-1" is no unsigned number and a value past 64 bits overflows, so each is
    // refused. The session is a view into the address and lives no longer than it.
    auto query = rest.find("?t=");
    if (query == std::string_view::npos) return false;
    session = rest.substr(0, query);
    std::string_view digits = rest.substr(query + 3);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
}

}  // namespace

std::string offeredName(std::string_view name, platform::VideoFormat format) {
    std::string ending = "." + std::string(platform::extensionOf(format));
    // The length test refuses a name that is nothing but the ending. Separators and the colon are
    // refused so that the page offers a file name, not a path or a drive.
    bool plain = name.size() > ending.size() && name.size() <= 200 && name.ends_with(ending) &&
                 name.front() != '.' && name.find_first_of("/\\:") == std::string_view::npos;
    return plain ? std::string(name) : "tessaly" + ending;
}

Recordings::Recordings(EncoderFactory encoders, fs::path scratchFolder)
    : encoders_(std::move(encoders)), scratch_(std::move(scratchFolder)) {}

// Accepts an empty session, so callers need not test first. The encoder goes before the file,
// because a file still held open cannot be removed on every platform.
void Recordings::discard(std::optional<Session>& session) {
    if (!session) return;
    session->encoder.reset();
    std::error_code ignored;
    fs::remove(session->file, ignored);
    session.reset();
}

// Takes no lock, so no other call may still be running here.
Recordings::~Recordings() { discard(current_); }

Result<Json> Recordings::start(const platform::VideoSettings& settings) {
    std::lock_guard lock(mutex_);
    // A page runs one recording at a time, so one still held here belongs to a page that was
    // left (reloaded or replaced) without stopping it: it is dropped, never left to block.
    discard(current_);
    std::error_code error;
    fs::create_directories(scratch_, error);
    if (error) return Result<Json>::fail("There is no room for the recording: " + error.message());
    // The same secret names the scratch file and identifies the session, so two recordings do not
    // share a file.
    std::string id = newSecret();
    fs::path file =
        scratch_ / (".recording-" + id + "." + std::string(platform::extensionOf(settings.format)));
    auto encoder = encoders_(file, settings);
    if (!encoder.isOk()) return Result<Json>::fail(encoder.error());
    // Set only once the encoder exists: after a failed start no session is current, and the frames
    // that follow get 404.
    current_ = Session{id, file, settings.format, std::move(encoder.value())};
    return Result<Json>::ok(id);
}

platform::Response Recordings::frame(std::string_view uri, std::string body) {
    if (!uri.starts_with(kFramePrefix)) return answer(404, "Not Found");
    std::string_view session;
    std::uint64_t ms = 0;
    if (!readFrameAddress(uri.substr(kFramePrefix.size()), session, ms)) {
        return answer(400, "Bad Request");
    }
    if (body.empty()) return answer(400, "Bad Request");
    // A body of exactly 16,777,216 bytes still passes.
    if (body.size() > kLargestFrame) return answer(413, "Payload Too Large");
    // Held through the push, so a stop or drop on another thread cannot take the encoder away
    // halfway through a frame.
    std::lock_guard lock(mutex_);
    if (!current_ || current_->id != session) return answer(404, "Not Found");
    // A frame the encoder cannot take is dropped (and counted), the recording goes on.
    if (!current_->encoder->push(std::move(body), ms)) return answer(422, "Unprocessable Entity");
    return answer(204, "No Content");
}

std::optional<Recordings::Session> Recordings::take(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->id != id) return std::nullopt;
    std::optional<Session> taken = std::move(current_);
    // Moving from an optional leaves it engaged; without this reset a session with a null encoder
    // would still count as current.
    current_.reset();
    return taken;
}

void Recordings::drop(std::string_view id) {
    auto session = take(id);
    discard(session);
}

Result<Json> Recordings::stop(std::string_view id, std::string_view name,
                              platform::Dialogs& dialogs) {
    auto session = take(id);
    if (!session) return Result<Json>::fail(kNoRecording);
    // Declared before the first early return, so a failure, a cancelled dialog and a finished copy
    // all remove the scratch file.
    struct Cleanup {
        fs::path file;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } cleanup{session->file};

    auto encoded = session->encoder->finish();
    // The encoder is closed before the file is measured and copied.
    session->encoder.reset();
    if (!encoded.isOk())
        return Result<Json>::fail("The recording could not be written: " + encoded.error());
    auto [frames, dropped] = encoded.value();
    std::error_code error;
    auto bytes = frames > 0 ? fs::file_size(session->file, error) : 0;
    Json result = {
        {"path", nullptr}, {"bytes", error ? 0 : bytes}, {"frames", frames}, {"dropped", dropped}};
    // With no frames there is nothing to save: the page gets a null path and the dialog is not
    // shown.
    if (frames == 0) return Result<Json>::ok(result);

    bool mp4 = session->format == platform::VideoFormat::H264Mp4;
    auto choice = dialogs.saveFile({mp4 ? "MP4 video" : "WebM video",
                                    std::string(platform::extensionOf(session->format)),
                                    offeredName(name, session->format)});
    switch (choice.kind) {
        case platform::DialogChoice::Kind::Cancelled:
            return Result<Json>::ok(result);
        case platform::DialogChoice::Kind::Failed:
            return Result<Json>::fail(choice.text);
        case platform::DialogChoice::Kind::Chosen:
            break;
    }
    // A copy also works when the chosen place is on another disk, where a rename would fail.
    // Success clears `error`, so an earlier failure to read the size does not count against the
    // save.
    fs::copy_file(session->file, pathFromUtf8(choice.text), fs::copy_options::overwrite_existing,
                  error);
    if (error) return Result<Json>::fail("It could not be saved there: " + error.message());
    result["path"] = choice.text;
    return Result<Json>::ok(result);
}

}  // namespace tessaly::recording
