/*
 * Runs recording sessions end to end with a fake encoder and fake dialogs. Starting gives an id,
 * frames posted under that id reach the encoder, and stopping ends the session, offers the file
 * and moves it where the dialog's answer says. The fake encoder records into a list owned by the
 * fixture, so a test can still read the frames once the session is over. The scratch directory is
 * checked afterwards for files left behind.
 */
#include "recording/recordings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "fake_dialogs.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using tessaly::Result;
using tessaly::platform::DialogChoice;
using tessaly::platform::VideoEncoder;
using tessaly::recording::Json;
using tessaly::recording::offeredName;
using tessaly::recording::Recordings;
using tessaly::testing::FakeDialogs;

namespace {

struct Pushed {
    std::string frame;
    std::uint64_t ms;
};

// Writes what it was given as the "video", so the test can see what reached the file. The
// file is there from the start, as a real encoder's is.
class FakeEncoder : public VideoEncoder {
  public:
    FakeEncoder(fs::path file, std::vector<Pushed>& pushed)
        : file_(std::move(file)), pushed_(pushed) {
        // The braces matter: with parentheses this would declare a new variable called file_ and
        // create no file.
        std::ofstream{file_};
    }
    bool push(std::string jpeg, std::uint64_t ms) override {
        pushed_.push_back({std::move(jpeg), ms});
        return true;
    }
    // Opening the file again truncates it, and the temporary stream closes at the end of the
    // statement, so the text is on disk before this returns. After two frames it reads "video of
    // 2", 10 bytes. The count is the size of the shared list, not of what this encoder alone
    // received.
    Result<tessaly::platform::EncodedVideo> finish() override {
        std::ofstream(file_) << "video of " << pushed_.size();
        return Result<tessaly::platform::EncodedVideo>::ok({pushed_.size(), 0});
    }

  private:
    fs::path file_;
    std::vector<Pushed>& pushed_;
};

// The order of the members matters: recordings is built from root and its encoders refer to
// pushed, so both must be declared before it and outlive it.
class RecordingsTest : public ::testing::Test {
  protected:
    RecordingsTest() { fs::create_directories(root); }
    ~RecordingsTest() override { fs::remove_all(root); }

    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    std::string started() {
        auto id = recordings.start();
        EXPECT_TRUE(id.isOk());
        return id.value().get<std::string>();
    }

    // The path holds the session id and the query together, so a test can leave out or spoil
    // either one.
    int post(const std::string& path, std::string body = "jpeg") {
        return recordings.frame("app://main/__record/" + path, std::move(body)).status;
    }

    // is_empty throws for a path that does not exist, so the directory itself has to outlast the
    // session.
    bool scratchIsEmpty() { return fs::is_empty(root / "scratch"); }

    // The process id and a random number keep test runs side by side from sharing a directory,
    // which the first to finish would delete.
    fs::path root = fs::temp_directory_path() /
                    ("tessaly-rec-" + std::to_string(tessaly::platform::currentProcessId()) + "-" +
                     std::to_string(std::random_device()()));
    std::vector<Pushed> pushed;
    FakeDialogs dialogs;
    Recordings recordings{[this](const fs::path& file, const tessaly::platform::VideoSettings&) {
                              return Result<std::unique_ptr<VideoEncoder>>::ok(
                                  std::make_unique<FakeEncoder>(file, pushed));
                          },
                          root / "scratch"};
};

}  // namespace

TEST_F(RecordingsTest, TakesFramesOnlyForTheRunningSession) {
    std::string id = started();
    EXPECT_EQ(post(id + "?t=0", "first"), 204);
    EXPECT_EQ(post(id + "?t=40", "second"), 204);
    struct Case {
        std::string path;
        int status;
    };
    // An unknown or absent id gives 404 even with a good time; the running id with a missing,
    // empty, negative or partly numeric time gives 400.
    const Case refused[] = {
        {"someone-else?t=80", 404}, {id, 400},     {id + "?t=", 400}, {id + "?t=-5", 400},
        {id + "?t=12x", 400},       {"?t=1", 404},
    };
    for (const Case& c : refused) EXPECT_EQ(post(c.path), c.status) << c.path;
    EXPECT_EQ(post(id + "?t=60", ""), 400);  // an empty body is no frame
    EXPECT_EQ(recordings.frame("app://main/assets/x.js", "x").status, 404);
    // 16u << 20 is 16,777,216, so this body is 16,777,217 bytes long.
    EXPECT_EQ(post(id + "?t=90", std::string((16u << 20) + 1, 'x')), 413);
    // Still two: a refused post must not reach the encoder, whatever its status.
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1].frame, "second");
    EXPECT_EQ(pushed[1].ms, 40u);
}

// A page runs one recording at a time, so a start while one is held means its page was left
// (reloaded or replaced) without stopping it.
TEST_F(RecordingsTest, AStartDropsTheRecordingOfAPageThatWasLeft) {
    std::string left = started();
    post(left + "?t=0", "old");
    std::string id = started();
    EXPECT_NE(id, left);
    EXPECT_EQ(post(left + "?t=40", "late"), 404);
    EXPECT_EQ(recordings.stop(left, "x.webm", dialogs).error(),
              "There is no such recording running.");
    // The list still holds "old" from the first session; left there, the fake would count 2 frames
    // instead of 1.
    pushed.clear();
    EXPECT_EQ(post(id + "?t=0", "new"), 204);
    auto stopped = recordings.stop(id, "tessaly-fd.webm", dialogs);
    ASSERT_TRUE(stopped.isOk()) << stopped.error();
    EXPECT_EQ(stopped.value()["frames"], 1);
    // Covers two files: that of the dropped session and that of the one just stopped.
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(RecordingsTest, OffersTheFileAndMovesItWhereTheUserSaid) {
    std::string id = started();
    post(id + "?t=0");
    post(id + "?t=50");
    // Outside scratch, so the check for leftovers is not upset by the saved file, yet under root,
    // so the fixture removes it.
    fs::path target = root / "chosen.webm";
    dialogs.answer = DialogChoice::chosen(target.string());
    auto saved = recordings.stop(id, "tessaly-fd.webm", dialogs);
    ASSERT_TRUE(saved.isOk()) << saved.error();
    EXPECT_EQ(saved.value()["path"], target.string());
    EXPECT_EQ(saved.value()["frames"], 2);
    // The fake wrote "video of 2", so both sides should be 10.
    EXPECT_EQ(saved.value()["bytes"], fs::file_size(target));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].offeredName, "tessaly-fd.webm");
    EXPECT_EQ(dialogs.asked[0].extension, "webm");
    EXPECT_TRUE(scratchIsEmpty());
    EXPECT_EQ(post(id + "?t=90"), 404);  // the session is over
    EXPECT_EQ(recordings.stop(id, "x.webm", dialogs).error(),
              "There is no such recording running.");
}

TEST_F(RecordingsTest, ACancelledDialogOrNoFrameSavesNothing) {
    std::string id = started();
    post(id + "?t=0");
    // No answer was set, which counts as a cancel. That is a success with a null path, not an
    // error.
    auto cancelled = recordings.stop(id, "tessaly-fd.webm", dialogs);
    ASSERT_TRUE(cancelled.isOk());
    EXPECT_TRUE(cancelled.value()["path"].is_null());
    EXPECT_TRUE(scratchIsEmpty());

    // The first session left one question and one frame behind; without clearing them the checks
    // below would see those.
    dialogs.asked.clear();
    pushed.clear();
    auto empty = recordings.stop(started(), "tessaly-fd.webm", dialogs);
    ASSERT_TRUE(empty.isOk());
    EXPECT_EQ(empty.value()["frames"], 0);
    EXPECT_TRUE(dialogs.asked.empty());  // nothing to offer
    EXPECT_TRUE(scratchIsEmpty());
}

TEST(OfferedName, KeepsOnlyAPlainNameOfTheFormat) {
    using tessaly::platform::VideoFormat;
    EXPECT_EQ(offeredName("tessaly-fd.webm", VideoFormat::Vp8Webm), "tessaly-fd.webm");
    EXPECT_EQ(offeredName("tessaly-fd.mp4", VideoFormat::H264Mp4), "tessaly-fd.mp4");
    // A bad name is replaced as a whole, not repaired: "a/b.webm" does not become "b.webm".
    for (const char* name : {"../../x.webm", "a/b.webm", ".webm", "x.mp4", "", ".hidden.webm"}) {
        EXPECT_EQ(offeredName(name, VideoFormat::Vp8Webm), "tessaly.webm") << name;
    }
    EXPECT_EQ(offeredName("x.webm", VideoFormat::H264Mp4), "tessaly.mp4");
}
