/*
 * Checks how a video export is asked for and prepared: command-line words are turned into a job,
 * the document is read and the output path is checked before writing. Refusals are compared with
 * their whole sentence, so rewording one means changing it here as well. The argument tests use
 * made-up file names, while the file test works on real files in a temporary folder of its own.
 */
#include "export/export_job.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessaly::platform::VideoFormat;
using tessaly::video_export::checkExportOutput;
using tessaly::video_export::readExportArguments;
using tessaly::video_export::readExportDocument;

namespace {

// The views don't own their text; callers here pass string literals, which outlive the returned
// vector.
std::vector<std::string_view> words(std::initializer_list<std::string_view> list) { return list; }

}  // namespace

TEST(ExportArguments, ReadsEveryChoiceAndTheFormatFromTheName) {
    auto job = readExportArguments(
        words({"--export-video", "fd.html", "--out", "out/fd.mp4", "--fps", "60", "--size",
               "1280x720", "--speed", "2.5", "--from", "3", "--to", "20"}));
    ASSERT_TRUE(job.isOk()) << job.error();
    EXPECT_EQ(job.value().document, "fd.html");
    EXPECT_EQ(job.value().out, "out/fd.mp4");
    EXPECT_EQ(job.value().format, VideoFormat::H264Mp4);
    EXPECT_EQ(job.value().fps, 60u);
    EXPECT_EQ(job.value().width, 1280u);
    EXPECT_EQ(job.value().height, 720u);
    EXPECT_DOUBLE_EQ(job.value().speed, 2.5);
    EXPECT_EQ(job.value().from, 3u);
    EXPECT_EQ(job.value().to, 20u);

    // With no options the defaults show: 30 frames a second, 1920 wide and no starting position.
    // The format follows the output's ending, here .webm.
    auto plain = readExportArguments(words({"--export-video", "fd.json", "--out", "fd.webm"}));
    ASSERT_TRUE(plain.isOk()) << plain.error();
    EXPECT_EQ(plain.value().format, VideoFormat::Vp8Webm);
    EXPECT_EQ(plain.value().fps, 30u);
    EXPECT_EQ(plain.value().width, 1920u);
    EXPECT_FALSE(plain.value().from.has_value());
}

TEST(ExportArguments, RefusesWhatCannotBeAVideoWithASentence) {
    struct Case {
        std::vector<std::string_view> extra;
        std::string sentence;
    };
    // 1920x1081 is a single pixel too high, so it pins the upper limit itself, while "big" fails
    // earlier, as no size at all. "--to" comes last with nothing after it.
    const Case cases[] = {
        {{"--fps", "45"}, "A video is made at 30 or 60 frames a second, not 45."},
        {{"--size", "3840x2160"}, "A video is at most 1920x1080 and at least 160x90 pixels."},
        {{"--size", "1920x1081"}, "A video is at most 1920x1080 and at least 160x90 pixels."},
        {{"--size", "big"}, "The size is written as WIDTHxHEIGHT, like 1920x1080."},
        {{"--speed", "0"}, "The speed is a number above 0 and at most 10,000, not 0."},
        {{"--speed", "fast"}, "The speed is a number above 0 and at most 10,000, not fast."},
        {{"--from", "-1"}, "A position is a whole number of commits from 0, not -1."},
        {{"--colour", "red"}, "There is no option --colour: see --help."},
        {{"--to"}, "--to needs a value: see --help."},
    };
    for (const Case& c : cases) {
        // These four words are accepted on their own, so a refusal can only come from the words a
        // case adds.
        std::vector<std::string_view> args = {"--export-video", "fd.json", "--out", "fd.webm"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto job = readExportArguments(args);
        ASSERT_FALSE(job.isOk()) << c.sentence;
        EXPECT_EQ(job.error(), c.sentence);
    }
    EXPECT_EQ(readExportArguments(words({"--export-video", "fd.json"})).error(),
              "--out needs the video file to write.");
    EXPECT_EQ(readExportArguments(words({"--export-video", "fd.json", "--out", "fd.avi"})).error(),
              "The video file's name ends in .webm or .mp4, not fd.avi.");
}

TEST(ExportFiles, TheDocumentMustBeAFileAndTheOutputWritable) {
    // The process id keeps two test runs at the same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("tessaly-export-" + std::to_string(getpid()));
    fs::create_directories(root / "folder.json");
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is read back.
    std::ofstream(root / "doc.json") << "{}";
    EXPECT_EQ(readExportDocument(root / "doc.json").value(), "{}");
    EXPECT_EQ(readExportDocument(root / "none.json").error(),
              "There is no file " + (root / "none.json").string() + ".");
    EXPECT_EQ(readExportDocument(root / "folder.json").error(),
              (root / "folder.json").string() + " is not a file.");

    EXPECT_TRUE(checkExportOutput(root / "out.webm").isOk());
    EXPECT_EQ(checkExportOutput(root / "gone" / "out.webm").error(),
              (root / "gone" / "out.webm").string() + " cannot be written: there is no folder " +
                  (root / "gone").string() + ".");
    // Must come after the accepted check of the same path, which needs it free. It also relies on
    // that check leaving no file there, as a folder cannot be made over one.
    fs::create_directories(root / "out.webm");
    EXPECT_EQ(checkExportOutput(root / "out.webm").error(),
              (root / "out.webm").string() + " cannot be written: it is a folder.");
    // Still reached when an EXPECT above fails, since those don't end the test.
    fs::remove_all(root);
}
