// Recording on Linux: GStreamer decodes each JPEG frame, scales it to the first frame's size and
// encodes VP8 into WebM, on its own threads, so pushing a frame never holds the caller.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/video.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kVideoBitsPerSecond = 12'000'000;
constexpr GstClockTime kFinishTimeout = 60 * GST_SECOND;

// The size of a baseline or progressive JPEG, read from its first frame header.
std::optional<std::pair<int, int>> jpegSize(const std::string& jpeg) {
    std::size_t at = 2;
    while (at + 9 < jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return std::nullopt;
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        auto length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                      static_cast<unsigned char>(jpeg[at + 3]);
        if (marker >= 0xC0 && marker <= 0xC3) {
            int height = (static_cast<unsigned char>(jpeg[at + 5]) << 8) |
                         static_cast<unsigned char>(jpeg[at + 6]);
            int width = (static_cast<unsigned char>(jpeg[at + 7]) << 8) |
                        static_cast<unsigned char>(jpeg[at + 8]);
            if (width <= 0 || height <= 0) return std::nullopt;
            return std::make_pair(width, height);
        }
        at += 2 + static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

std::string quoted(const fs::path& path) {
    std::string text = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    return text + "\"";
}

class GstVideoEncoder final : public VideoEncoder {
  public:
    explicit GstVideoEncoder(fs::path file) : file_(std::move(file)) {}

    ~GstVideoEncoder() override {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(source_);
            gst_object_unref(pipeline_);
        }
    }

    bool push(std::string jpeg, std::uint64_t milliseconds) override {
        std::lock_guard lock(mutex_);
        if (failed_ || finished_) return false;
        // Anything but a JPEG would stop the decoder, and the whole recording with it.
        if (!jpegSize(jpeg)) return false;
        if (!pipeline_ && !build(jpeg)) return false;
        GstClockTime time = milliseconds * GST_MSECOND;
        if (frames_ > 0 && time <= last_) return true;  // out of order: the frame adds nothing
        auto* held = new std::string(std::move(jpeg));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0, held->size(), held,
            [](gpointer data) { delete static_cast<std::string*>(data); });
        GST_BUFFER_PTS(buffer) = time;
        GST_BUFFER_DTS(buffer) = time;
        if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) {
            failed_ = true;
            return false;
        }
        last_ = time;
        ++frames_;
        return true;
    }

    Result<std::uint64_t> finish() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (!pipeline_) return Result<std::uint64_t>::ok(0);
        gst_app_src_end_of_stream(GST_APP_SRC(source_));
        GstBus* bus = gst_element_get_bus(pipeline_);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, kFinishTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        std::string error;
        if (!message) {
            error = "the encoder did not finish in time";
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* cause = nullptr;
            gst_message_parse_error(message, &cause, nullptr);
            error = cause ? cause->message : "the encoder failed";
            g_clear_error(&cause);
        }
        if (message) gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (!error.empty()) return Result<std::uint64_t>::fail(error);
        return Result<std::uint64_t>::ok(frames_);
    }

  private:
    bool build(const std::string& firstFrame) {
        auto size = jpegSize(firstFrame);
        if (!size) {
            failed_ = true;
            return false;
        }
        // Even sizes, as the encoder's colour format needs.
        int width = size->first & ~1;
        int height = size->second & ~1;
        std::string description =
            "appsrc name=frames format=time is-live=false block=false "
            "caps=image/jpeg,framerate=0/1 ! jpegdec ! videoconvert ! videoscale ! "
            "video/x-raw,format=I420,width=" +
            std::to_string(width) + ",height=" + std::to_string(height) +
            " ! vp8enc deadline=1 cpu-used=8 threads=4 end-usage=cbr target-bitrate=" +
            std::to_string(kVideoBitsPerSecond) + " ! webmmux ! filesink location=" + quoted(file_);
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error || !pipeline_) {
            g_clear_error(&error);
            if (pipeline_) gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            failed_ = true;
            return false;
        }
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "frames");
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            failed_ = true;
            return false;
        }
        return true;
    }

    fs::path file_;
    std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstClockTime last_ = 0;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

// The elements the pipeline needs come from GStreamer's base and good plugin sets.
std::optional<std::string> missingElement() {
    for (const char* name :
         {"appsrc", "jpegdec", "videoconvert", "videoscale", "vp8enc", "webmmux", "filesink"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return std::string(name);
        gst_object_unref(factory);
    }
    return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> createVideoEncoder(const fs::path& file) {
    using Made = Result<std::unique_ptr<VideoEncoder>>;
    static std::once_flag started;
    static bool ready = false;
    std::call_once(started, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
    if (!ready) return Made::fail("Recording is not available: GStreamer could not start.");
    if (auto missing = missingElement()) {
        return Made::fail("Recording is not available: GStreamer has no " + *missing + ".");
    }
    return Made::ok(std::make_unique<GstVideoEncoder>(file));
}

}  // namespace tessaly::platform
