#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/video.hpp"

namespace fs = std::filesystem;

namespace {

// A JPEG frame of the given size, made by GStreamer's own test source.
std::string testFrame(int width, int height, const fs::path& file) {
    std::string description =
        "videotestsrc num-buffers=1 ! video/x-raw,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + " ! jpegenc ! filesink location=" + file.string();
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline) return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done) gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string probe(const fs::path& file) {
    std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,width,height -of csv=p=0 '" +
        file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

}  // namespace

TEST(VideoEncoder, EncodesTimedJpegFramesIntoWebmOfTheFirstFramesSize) {
    fs::path folder = fs::temp_directory_path() / ("tessaly-video-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path video = folder / "out.webm";
    auto encoder = tessaly::platform::createVideoEncoder(video);
    ASSERT_TRUE(encoder.isOk()) << encoder.error();
    std::string frame = testFrame(320, 180, folder / "frame.jpg");
    std::string other = testFrame(160, 90, folder / "small.jpg");
    ASSERT_FALSE(frame.empty());
    for (std::uint64_t i = 0; i <= 10; ++i) {
        ASSERT_TRUE(encoder.value()->push(i == 5 ? other : frame, i * 100));
    }
    EXPECT_TRUE(encoder.value()->push(frame, 300));  // out of order: taken, adds nothing
    EXPECT_FALSE(encoder.value()->push("not a jpeg at all", 1200));  // refused, not fatal
    auto frames = encoder.value()->finish();
    ASSERT_TRUE(frames.isOk()) << frames.error();
    EXPECT_EQ(frames.value(), 11u);
    EXPECT_EQ(probe(video), "vp8,320,180\n");
    fs::remove_all(folder);
}
