/*
 * Feeds JPEG frames to the video encoder and checks the finished file with ffprobe, so the result
 * is judged by another program and not only by the encoder's own totals. GStreamer makes the good
 * frames; bad ones are cut from a good one or put together byte by byte. Each test creates an
 * encoder on a path in the fixture's folder, pushes frames with a time in milliseconds, and calls
 * finish() before it probes. ffprobe and GStreamer's JPEG encoder must be there at run time.
 */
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
std::string testFrame(int width, int height, const fs::path& file, const std::string& kind = "") {
    // `kind` is pasted straight after the height, so it must be empty or start with a comma, as
    // ",format=GRAY8" does.
    std::string description =
        "videotestsrc num-buffers=1 ! video/x-raw,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + kind +
        " ! jpegenc ! filesink location=" + file.string();
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline) return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits for the end of the stream so the file is whole before it is read. A timeout gives
    // null, and an error ends the wait too; neither is reported here, so callers check for an
    // empty frame.
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done) gst_message_unref(done);
    gst_object_unref(bus);
    // GStreamer wants a pipeline back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "codec,width,height,packets" of the video stream.
std::string probe(const fs::path& file) {
    std::string command =
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_packets -of csv=p=0 '" +
        file.string() + "'";
    // The deleter is not run for a null pipe, so a failed popen just leaves the answer empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

double duration(const fs::path& file) {
    std::string command =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[64] = {};
    // -1 stands for no answer at all, which no real duration can match.
    return pipe && fgets(buffer, sizeof buffer, pipe.get()) ? std::atof(buffer) : -1;
}

// The frame's headers with no scan: its size reads as any frame's, yet it cannot be decoded.
std::string undecodable(const std::string& jpeg) {
    // FF DA starts the scan and FF D9 ends the image, so everything that gives the size stays and
    // the pixel data goes.
    auto scan = jpeg.find("\xFF\xDA");
    return jpeg.substr(0, scan) + "\xFF\xD9";
}

// A JPEG header claiming 16000 by 16000 pixels.
std::string huge() {
    std::string header = "\xFF\xD8\xFF\xC0";
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end. 0x3E80 is 16000, once for the height and once for the width.
    header += std::string("\x00\x11\x08\x3E\x80\x3E\x80\x03", 8);
    header += std::string(9, '\x01');
    return header + "\xFF\xD9";
}

class VideoEncoderTest : public ::testing::Test {
  protected:
    VideoEncoderTest() {
        gst_init(nullptr, nullptr);
        fs::create_directories(folder);
    }
    ~VideoEncoderTest() override { fs::remove_all(folder); }
    // The process id keeps test programs running side by side out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("tessaly-video-" + std::to_string(getpid()));
};

}  // namespace

TEST_F(VideoEncoderTest, EncodesTimedJpegFramesOfTheFirstFramesSize) {
    fs::path video = folder / "out.webm";
    auto encoder = tessaly::platform::createVideoEncoder(video, {});
    ASSERT_TRUE(encoder.isOk()) << encoder.error();
    std::string frame = testFrame(320, 180, folder / "frame.jpg");
    std::string other = testFrame(160, 90, folder / "small.jpg");
    ASSERT_FALSE(frame.empty());
    // Eleven frames, 0 to 1000 ms. The sixth is 160 by 90 and still counts, while the video keeps
    // the first frame's 320 by 180.
    for (std::uint64_t i = 0; i <= 10; ++i) {
        ASSERT_TRUE(encoder.value()->push(i == 5 ? other : frame, i * 100));
    }
    EXPECT_TRUE(encoder.value()->push(frame, 300));  // out of order: taken, adds nothing
    EXPECT_FALSE(encoder.value()->push("not a jpeg at all", 1200));  // refused, not fatal
    auto encoded = encoder.value()->finish();
    ASSERT_TRUE(encoded.isOk()) << encoded.error();
    EXPECT_EQ(encoded.value().frames, 11u);
    // Only the text that is no JPEG counts as dropped; the late frame at 300 ms is in neither
    // total.
    EXPECT_EQ(encoded.value().dropped, 1u);
    EXPECT_EQ(probe(video), "vp8,320,180,11\n");
}

// A constant-rate video in each format keeps every frame that decodes, whatever comes between.
TEST_F(VideoEncoderTest, DropsAndCountsFramesThatCannotBeDecodedOrAreTooLarge) {
    using tessaly::platform::VideoFormat;
    std::string frame = testFrame(320, 180, folder / "frame.jpg");
    // Frames that decode to another colour format, or to pixels that are not square.
    std::string grey = testFrame(320, 180, folder / "grey.jpg", ",format=GRAY8");
    std::string wide = testFrame(320, 180, folder / "wide.jpg", ",pixel-aspect-ratio=2/1");
    ASSERT_FALSE(frame.empty());
    struct Case {
        VideoFormat format;
        const char* name;
        const char* probed;
    };
    for (const Case& c : {Case{VideoFormat::Vp8Webm, "out.webm", "vp8,320,180,30\n"},
                          Case{VideoFormat::H264Mp4, "out.mp4", "h264,320,180,30\n"}}) {
        fs::path video = folder / c.name;
        auto encoder = tessaly::platform::createVideoEncoder(video, {c.format, 30});
        ASSERT_TRUE(encoder.isOk()) << encoder.error();
        EXPECT_FALSE(encoder.value()->push(huge(), 0));  // before the first frame: no video yet
        for (std::uint64_t i = 0; i < 32; ++i) {
            // Only a bad header is refused by push(): the undecodable frame at 7 is accepted and
            // shows up later, in the dropped count.
            std::string body = i == 7 ? undecodable(frame) : i == 9 ? grey : i == 11 ? wide : frame;
            // A mislabelled huge frame in the middle is refused like the first.
            EXPECT_EQ(encoder.value()->push(i == 20 ? huge() : body, (i * 1000 + 15) / 30),
                      i != 20);
        }
        auto encoded = encoder.value()->finish();
        ASSERT_TRUE(encoded.isOk()) << c.name << ": " << encoded.error();
        // 32 pushes less numbers 7 and 20 leave 30. The three dropped are those two and the huge
        // frame pushed before the loop; grey and wide are kept.
        EXPECT_EQ(encoded.value().frames, 30u) << c.name;
        EXPECT_EQ(encoded.value().dropped, 3u) << c.name;
        EXPECT_EQ(probe(video), c.probed);
        // The last frame starts at 1033 ms and lasts a thirtieth of a second, so dropped frames
        // must not shorten the video.
        EXPECT_NEAR(duration(video), 32.0 / 30, 0.05) << c.name;
    }
}
