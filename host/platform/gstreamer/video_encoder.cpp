// Recording on Linux: GStreamer decodes each JPEG frame, scales it to the first frame's size and
// encodes VP8 into WebM or H.264 into MP4, on its own threads, so pushing a frame never holds the
// caller. A frame that does not decode is dropped and counted; it never ends the recording.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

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
        // Every start-of-frame kind (C0–CF but DHT, JPG and DAC): the decoder reads whichever
        // comes first, so its size is the one to judge.
        bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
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

bool takenSize(const std::optional<std::pair<int, int>>& size) {
    return size && size->first <= kLargestFrameSide && size->second <= kLargestFrameSide;
}

// The encoder and muxer of a format, after the raw frames. A recording must keep up with the
// page, so VP8 runs in real time; a constant-rate export waits for nothing and takes the
// encoder's good mode, whose output depends on the frames alone (real time adapts to the clock).
std::string encoderElements(const VideoSettings& settings) {
    auto kilobits = std::to_string(kVideoBitsPerSecond / 1000);
    if (settings.format == VideoFormat::H264Mp4) {
        return "x264enc speed-preset=veryfast bitrate=" + kilobits +
               " key-int-max=120 threads=4 ! video/x-h264,profile=high ! mp4mux faststart=true";
    }
    std::string pace = settings.fps > 0 ? "deadline=1000000 cpu-used=5" : "deadline=1 cpu-used=8";
    return "vp8enc " + pace +
           " threads=4 end-usage=cbr target-bitrate=" + std::to_string(kVideoBitsPerSecond) +
           " ! webmmux";
}

class GstVideoEncoder final : public VideoEncoder {
  public:
    GstVideoEncoder(fs::path file, VideoSettings settings)
        : file_(std::move(file)), settings_(settings) {}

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
        // Anything but a JPEG cannot be a frame, and one larger than any composite would take
        // the decoder's memory and the video's size with it.
        auto size = jpegSize(jpeg);
        if (!takenSize(size)) {
            ++refused_;
            return false;
        }
        if (!pipeline_ && !build(*size)) return false;
        GstClockTime time = milliseconds * GST_MSECOND;
        if (pushed_ > 0 && time <= last_) return true;  // out of order: the frame adds nothing
        auto* held = new std::string(std::move(jpeg));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0, held->size(), held,
            [](gpointer data) { delete static_cast<std::string*>(data); });
        GST_BUFFER_PTS(buffer) = time;
        GST_BUFFER_DTS(buffer) = time;
        if (settings_.fps > 0) GST_BUFFER_DURATION(buffer) = GST_SECOND / settings_.fps;
        if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) {
            failed_ = true;
            return false;
        }
        last_ = time;
        ++pushed_;
        return true;
    }

    Result<EncodedVideo> finish() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (!pipeline_) return Result<EncodedVideo>::ok({0, refused_});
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
        if (!error.empty()) return Result<EncodedVideo>::fail(error);
        std::uint64_t decoded = decoded_.load();
        return Result<EncodedVideo>::ok({decoded, refused_ + (pushed_ - decoded)});
    }

  private:
    bool build(std::pair<int, int> size) {
        // Even sizes, as the encoder's colour format needs.
        int width = std::max(2, size.first & ~1);
        int height = std::max(2, size.second & ~1);
        std::string rate = settings_.fps > 0 ? std::to_string(settings_.fps) + "/1" : "0/1";
        // A frame that does not decode is skipped (max-errors=-1), never the end of the file, and
        // every frame leaves the scaler in one fixed format: the muxer takes no change of caps
        // (a grey or non-square JPEG would otherwise end the recording).
        std::string description =
            "appsrc name=frames format=time is-live=false block=false "
            "caps=image/jpeg,framerate=" +
            rate + " ! jpegdec name=decode max-errors=-1 ! videoconvert ! videoscale ! " +
            "video/x-raw,format=I420,pixel-aspect-ratio=1/1,colorimetry=bt601,width=" +
            std::to_string(width) + ",height=" + std::to_string(height) + " ! " +
            encoderElements(settings_) + " ! filesink location=" + quoted(file_);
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
        countDecoded();
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            failed_ = true;
            return false;
        }
        return true;
    }

    // Counts the frames that leave the decoder: those are the frames of the file.
    void countDecoded() {
        GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline_), "decode");
        GstPad* pad = gst_element_get_static_pad(decoder, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer self) {
                ++static_cast<GstVideoEncoder*>(self)->decoded_;
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(decoder);
    }

    fs::path file_;
    VideoSettings settings_;
    std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstClockTime last_ = 0;
    std::uint64_t pushed_ = 0;
    std::uint64_t refused_ = 0;
    std::atomic<std::uint64_t> decoded_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

// The elements the pipeline needs come from GStreamer's base and good plugin sets, and H.264's
// encoder from the ugly set.
std::optional<std::string> missingElement(VideoFormat format) {
    std::vector<const char*> names = {"appsrc", "jpegdec", "videoconvert", "videoscale",
                                      "filesink"};
    if (format == VideoFormat::H264Mp4) {
        names.insert(names.end(), {"x264enc", "mp4mux"});
    } else {
        names.insert(names.end(), {"vp8enc", "webmmux"});
    }
    for (const char* name : names) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return std::string(name);
        gst_object_unref(factory);
    }
    return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> createVideoEncoder(const fs::path& file,
                                                         const VideoSettings& settings) {
    using Made = Result<std::unique_ptr<VideoEncoder>>;
    static std::once_flag started;
    static bool ready = false;
    std::call_once(started, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
    if (!ready) return Made::fail("Recording is not available: GStreamer could not start.");
    if (auto missing = missingElement(settings.format)) {
        return Made::fail("Recording is not available: GStreamer has no " + *missing + ".");
    }
    return Made::ok(std::make_unique<GstVideoEncoder>(file, settings));
}

}  // namespace tessaly::platform
