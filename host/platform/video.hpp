#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::platform {

// The video files the host writes, chosen by the file name's extension.
enum class VideoFormat { Vp8Webm, H264Mp4 };

struct VideoSettings {
    VideoFormat format = VideoFormat::Vp8Webm;
    // Frames per second of a constant-rate video (each frame lasts 1/fps); 0 when the frames
    // come as the page draws them and only their own times count.
    unsigned fps = 0;
};

// "webm" or "mp4".
inline std::string_view extensionOf(VideoFormat format) {
    return format == VideoFormat::H264Mp4 ? "mp4" : "webm";
}

// The format a file name's extension asks for, if it is one of ours.
inline std::optional<VideoFormat> formatOfName(std::string_view name) {
    if (name.ends_with(".webm")) return VideoFormat::Vp8Webm;
    if (name.ends_with(".mp4")) return VideoFormat::H264Mp4;
    return std::nullopt;
}

// The longest side of a frame the encoder takes: the composite's, at most 1920 wide.
constexpr int kLargestFrameSide = 1920;

struct EncodedVideo {
    std::uint64_t frames;   // in the file
    std::uint64_t dropped;  // taken but not in the file: not a JPEG, too large, or undecodable
};

// Encodes the frames of a recording, each a JPEG with its time, into a video file.
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    // Any thread; never waits for the encoding. The first frame fixes the video's size; later
    // frames of another size are scaled to it. False when the frame cannot be taken (it then
    // counts as dropped).
    virtual bool push(std::string jpeg, std::uint64_t milliseconds) = 0;
    // Waits until everything pushed is in the file; what it holds, or why the file could not be
    // written.
    virtual Result<EncodedVideo> finish() = 0;
};

// An encoder writing `file`, or the reason none can be made on this machine.
Result<std::unique_ptr<VideoEncoder>> createVideoEncoder(const std::filesystem::path& file,
                                                         const VideoSettings& settings);

}  // namespace tessaly::platform
