#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tessaly::platform {

// Encodes the frames of a recording, each a JPEG with its time, into a WebM file.
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    // Any thread; never waits for the encoding. The first frame fixes the video's size; later
    // frames of another size are scaled to it. False when the frame cannot be taken.
    virtual bool push(std::string jpeg, std::uint64_t milliseconds) = 0;
    // Waits until everything pushed is in the file; the number of frames it holds, or why the
    // file could not be written.
    virtual Result<std::uint64_t> finish() = 0;
};

// An encoder writing `file`, or the reason none can be made on this machine.
Result<std::unique_ptr<VideoEncoder>> createVideoEncoder(const std::filesystem::path& file);

}  // namespace tessaly::platform
