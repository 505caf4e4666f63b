#include "commands/exports.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_dialogs.hpp"

namespace fs = std::filesystem;
using tessaly::commands::offeredExportName;
using tessaly::commands::saveExport;
using tessaly::platform::DialogChoice;
using tessaly::testing::FakeDialogs;

namespace {

class ExportsTest : public ::testing::Test {
  protected:
    ExportsTest() { fs::create_directories(root); }
    ~ExportsTest() override { fs::remove_all(root); }

    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root = fs::temp_directory_path() / ("tessaly-exports-" + std::to_string(getpid()));
    FakeDialogs dialogs;
};

// "\x89PNG\r\n\x1a\n" and four more bytes.
constexpr const char* kPngBase64 = "iVBORw0KGgoAAAAN";

TEST_F(ExportsTest, SavesTextAsItIsAndAPictureDecodedWhereTheDialogSays) {
    auto csv = root / "table.csv";
    dialogs.answer = DialogChoice::chosen(csv.string());
    auto saved = saveExport("csv", "tessaly-fc-compare.csv", "a,\"b\"\r\n", dialogs);
    ASSERT_TRUE(saved.isOk()) << saved.error();
    EXPECT_EQ(saved.value(), csv.string());
    EXPECT_EQ(read(csv), "a,\"b\"\r\n");
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].filterName, "CSV table");
    EXPECT_EQ(dialogs.asked[0].extension, "csv");
    EXPECT_EQ(dialogs.asked[0].offeredName, "tessaly-fc-compare.csv");

    auto png = root / "scene.png";
    dialogs.answer = DialogChoice::chosen(png.string());
    ASSERT_TRUE(saveExport("png", "scene.png", kPngBase64, dialogs).isOk());
    EXPECT_EQ(read(png), std::string("\x89PNG\r\n\x1a\n\0\0\0\r", 12));
    EXPECT_EQ(dialogs.asked[1].filterName, "PNG image");
    EXPECT_FALSE(fs::exists(root / "scene.png.part"));
}

TEST_F(ExportsTest, RefusesWhatItCannotSaveBeforeAskingAnything) {
    struct Case {
        const char* kind;
        const char* data;
    };
    for (const Case& c : {Case{"html", "<p>"}, Case{"png", "not base64!"},
                          Case{"png", "aGVsbG8="} /* "hello", no PNG */}) {
        auto saved = saveExport(c.kind, "x", c.data, dialogs);
        EXPECT_FALSE(saved.isOk()) << c.kind << " " << c.data;
    }
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(ExportsTest, ACancelledDialogAnswersNullAndAFailedOneItsReason) {
    dialogs.answer = DialogChoice::cancelled();
    auto cancelled = saveExport("csv", "t.csv", "x", dialogs);
    ASSERT_TRUE(cancelled.isOk());
    EXPECT_TRUE(cancelled.value().is_null());
    dialogs.answer = DialogChoice::failed("That place is not a folder on this computer.");
    EXPECT_EQ(saveExport("csv", "t.csv", "x", dialogs).error(),
              "That place is not a folder on this computer.");
    dialogs.answer = DialogChoice::chosen((root / "missing" / "t.csv").string());
    EXPECT_FALSE(saveExport("csv", "t.csv", "x", dialogs).isOk());
}

TEST(OfferedExportName, KeepsOnlyAPlainNameWithTheKindsExtension) {
    EXPECT_EQ(offeredExportName("tessaly-fc-units-12.csv", "csv"), "tessaly-fc-units-12.csv");
    for (const char* name :
         {"../up.csv", "a/b.csv", "c:\\x.csv", ".hidden.csv", "x.png", ".csv", ""}) {
        EXPECT_EQ(offeredExportName(name, "csv"), "tessaly.csv") << name;
    }
}

}  // namespace
