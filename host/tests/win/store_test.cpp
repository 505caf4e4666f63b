// The measurement store on Windows, through its commands: a store path with characters outside
// the Basic Multilingual Plane, read-only files in a removed measurement, and a junction in a
// kept folder that removing never follows.

#include "store/store.hpp"

#include <gtest/gtest.h>

#include "../fake_dialogs.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly::testing::kWideName;
using tessaly::testing::readFile;
using tessaly::testing::WinTempFolder;
using tessaly::testing::writeFile;

namespace {

// Measurements are written straight to disk by keep() and then used through the store, so the
// tests fix the folder layout the store reads. Opening one makes it the current one, and the calls
// that take no key, codeFile and saveMeasurement, work on that.
class WindowsStore : public ::testing::Test {
  protected:
    // The key is written into each file's text, so a test can tell which measurement, and which of
    // its files, an answer came from.
    void keep(const std::string& key, const std::string& meta) {
        writeFile(folder / key / "meta.json", meta);
        writeFile(folder / key / "measurement.json", "{\"repo\":\"" + key + "\"}");
        writeFile(folder / key / "measurement.html", "<p>" + key + "</p>");
        writeFile(folder / key / "code" / "0.json", "[\"" + key + "\"]");
    }

    // Keeps the store's own order, so the tests can check the sorting as well as the entries.
    std::vector<std::string> listedKeys() {
        auto listed = store.measurements();
        std::vector<std::string> keys;
        for (const auto& entry : listed.value()) keys.push_back(entry["key"]);
        return keys;
    }

    WinTempFolder temp;
    // Declared after `temp` and before `folder`, because members are initialised in this order and
    // each path builds on the one above it.
    const fs::path data = temp.path() / pathFromUtf8(kWideName);
    const fs::path folder = data / "app" / "measurements";
    store::Last last;
    store::Store store{[this] { return Result<fs::path>::ok(data); }, "app", last};
};

}  // namespace

TEST_F(WindowsStore, ListsOpensSavesAndRemovesUnderAWideName) {
    keep("owner_a", R"({"at":5,"commits":1,"repo":"owner/a"})");
    keep("owner_b", R"({"at":9,"commits":2,"repo":"owner/b"})");
    // A meta.json that cannot be parsed drops only its own entry from the list. The others come
    // newest first: owner_b with "at" 9, then owner_a with 5.
    writeFile(folder / "broken" / "meta.json", "{not json");
    EXPECT_EQ(listedKeys(), (std::vector<std::string>{"owner_b", "owner_a"}));

    auto opened = store.openMeasurement("owner_b");
    ASSERT_TRUE(opened.isOk()) << opened.error();
    EXPECT_EQ(opened.value(), "{\"repo\":\"owner_b\"}");
    EXPECT_EQ(store.lastMeasurement().value(), "owner_b");
    // Only an index is passed; the folder is that of the measurement opened just above.
    EXPECT_EQ(store.codeFile(0).value(), "[\"owner_b\"]");

    tessaly::testing::FakeDialogs dialogs;
    const fs::path chosen = temp.path() / pathFromUtf8("saved " + kWideName + ".html");
    // The fake dialog answers at once with this path and records what it was asked, so no window
    // waits for a user.
    dialogs.answer = platform::DialogChoice::chosen(utf8Of(chosen));
    auto saved = store.saveMeasurement(dialogs);
    ASSERT_TRUE(saved.isOk()) << saved.error();
    // The offered name leaves out the owner: owner_b becomes tessaly-b.html. What is saved is the
    // measurement's page, not its JSON.
    EXPECT_EQ(dialogs.asked.at(0).offeredName, "tessaly-b.html");
    EXPECT_EQ(readFile(chosen), "<p>owner_b</p>");

    // A file marked read-only (as a copy from a read-only medium is) does not stop the removal.
    SetFileAttributesW((folder / "owner_b" / "code" / "0.json").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(store.removeMeasurement("owner_b").isOk());
    EXPECT_FALSE(fs::exists(folder / "owner_b"));
    // Removing the last opened measurement clears it to null; owner_a does not move up into its
    // place.
    EXPECT_EQ(store.lastMeasurement().value(), nullptr);
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"owner_a"});
    // A leftover with this prefix would mean the removal had stopped halfway.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(utf8Of(entry.path().filename()).starts_with(".removing-"));
    }
}

TEST_F(WindowsStore, RemovingAKeptFolderNeverFollowsAJunctionInIt) {
    WinTempFolder elsewhere;
    writeFile(elsewhere.path() / "0.json", "the user's own file");
    keep("owner_a", R"({"at":5,"commits":1,"repo":"owner/a"})");
    // The link needs the name `code`, which keep() has already used for a real folder.
    fs::remove_all(folder / "owner_a" / "code");
    if (!tessaly::testing::makeFolderLink(folder / "owner_a" / "code", elsewhere.path())) {
        GTEST_SKIP() << "this system makes neither symbolic links nor junctions (Wine 8 only "
                        "pretends to), so a junction in the store cannot be shown here";
    }
    // The measurement still opens with its code folder replaced. Asking for the code then succeeds
    // with null, although a 0.json does exist at the link's other end.
    ASSERT_TRUE(store.openMeasurement("owner_a").isOk());
    EXPECT_EQ(store.codeFile(0).value(), nullptr) << "a file through a junction is not ours";
    ASSERT_TRUE(store.removeMeasurement("owner_a").isOk());
    // The link itself must go along with the folder, while the file it leads to keeps its text.
    EXPECT_FALSE(fs::exists(folder / "owner_a"));
    EXPECT_EQ(readFile(elsewhere.path() / "0.json"), "the user's own file");
}
