#include "store/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_dialogs.hpp"

namespace fs = std::filesystem;
using tessaly::Result;
using tessaly::platform::DialogChoice;
using tessaly::store::Json;
using tessaly::store::Last;
using tessaly::store::metaText;
using tessaly::store::Store;
using tessaly::testing::FakeDialogs;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tessaly-store-" + std::to_string(getpid()) + "-" +
                                            std::to_string(std::random_device()()));
        fs::create_directories(root);
        folder = root / "data" / "org.tessaly.test" / "measurements";
    }
    void TearDown() override { fs::remove_all(root); }

    // A kept measurement as the runner leaves it.
    void keep(const std::string& key, const std::string& meta, const std::string& document = "{}") {
        write(folder / key / "meta.json", meta);
        write(folder / key / "measurement.json", document);
        write(folder / key / "measurement.html", "<html>" + key + "</html>");
        write(folder / key / "code" / "0.json", "code of " + key);
    }

    std::vector<std::string> listedKeys() {
        auto listed = store.measurements();
        EXPECT_TRUE(listed.isOk());
        std::vector<std::string> keys;
        for (const Json& entry : listed.value()) keys.push_back(entry["key"]);
        return keys;
    }

    Json lastKey() { return store.lastMeasurement().value(); }

    fs::path root;
    fs::path folder;
    Last last;
    Store store{[this] { return Result<fs::path>::ok(root / "data"); }, "org.tessaly.test", last};
};

}  // namespace

TEST(Meta, IsCompactWithSortedKeys) {
    EXPECT_EQ(metaText("sharkdp/fd", 412, 1700000000000),
              R"({"at":1700000000000,"commits":412,"repo":"sharkdp/fd"})");
    EXPECT_EQ(metaText("jq", 3, 9, "/home/a/jq"),
              R"({"at":9,"commits":3,"repo":"jq","source":"/home/a/jq"})");
}

TEST_F(StoreTest, AMeasurementReplacesOnlyTheSameRepositorysAndOthersOfItsNameGetTheirOwnKey) {
    using tessaly::store::KeepPlace;
    fs::create_directories(folder);
    auto place = [this](const std::string& source) {
        return Store::placeFor(folder, "jq", source);
    };
    auto same = [](const KeepPlace& a, const KeepPlace& b) {
        return a.key == b.key && a.replaces == b.replaces;
    };
    EXPECT_TRUE(same(place("/home/a/repos/jq"), KeepPlace{"jq", false}));
    keep("jq", R"({"at":1,"repo":"jq","source":"/home/a/repos/jq"})");
    EXPECT_TRUE(same(place("/home/a/repos/jq/"), KeepPlace{"jq", true}));
    EXPECT_TRUE(same(place("/home/a/other/jq"), KeepPlace{"jq-2", false}));
    keep("jq-2", R"({"at":2,"repo":"jq","source":"/home/a/other/jq"})");
    // Found under whichever key it was kept, and a gap in the numbers is filled.
    keep("jq-4", R"({"at":3,"repo":"jq","source":"https://github.com/jqlang/jq"})");
    EXPECT_TRUE(same(place("git@github.com:jqlang/jq.git"), KeepPlace{"jq-4", true}));
    EXPECT_TRUE(same(place("/srv/jq"), KeepPlace{"jq-3", false}));
    // One kept without a source, a link or a file under the name: never replaced.
    fs::remove_all(folder / "jq");
    keep("jq", R"({"at":1,"repo":"jq"})");
    fs::create_directory_symlink(root, folder / "jq-3");
    write(folder / "jq-5", "a file");
    EXPECT_TRUE(same(place("/home/a/repos/jq"), KeepPlace{"jq-6", false}));
    EXPECT_EQ(Store::keptOf(folder, "/home/a/other/./jq"), "jq-2");
    EXPECT_EQ(Store::keptOf(folder, "/home/a/nothing"), std::nullopt);
}

TEST_F(StoreTest, ListsNewestFirstWithMissingTimesLast) {
    keep("five", R"({"at":5,"commits":1,"repo":"a/five"})");
    keep("none", R"({"commits":2,"repo":"a/none"})");
    keep("nine", R"({"at":9,"commits":3,"repo":"a/nine"})");
    EXPECT_EQ(listedKeys(), (std::vector<std::string>{"nine", "five", "none"}));

    // Times that are not non-negative integers count as missing.
    keep("negative", R"({"at":-4})");
    keep("fraction", R"({"at":7.5})");
    keep("text", R"({"at":"9"})");
    auto keys = listedKeys();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 2),
              (std::vector<std::string>{"nine", "five"}));
    EXPECT_EQ(std::set<std::string>(keys.begin() + 2, keys.end()),
              (std::set<std::string>{"none", "negative", "fraction", "text"}));
}

TEST_F(StoreTest, ListsMetaWithKeyAndOpenAndLeavesOutWhatIsNotAMeasurement) {
    keep("sharkdp_fd", R"({"at":9,"commits":3,"repo":"sharkdp/fd"})");
    keep("other", R"({"at":5,"commits":1,"repo":"other"})");
    keep("broken", R"({"at":)");
    keep("array", R"([1,2])");
    keep(".measuring-7", R"({"at":7,"commits":1,"repo":"half"})");
    write(folder / "last", "sharkdp_fd");

    auto before = store.measurements().value();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], Json::parse(R"({"at":9,"commits":3,"repo":"sharkdp/fd",
                                        "key":"sharkdp_fd","open":false})"));
    ASSERT_TRUE(store.openMeasurement("other").isOk());
    auto after = store.measurements().value();
    EXPECT_FALSE(after[0]["open"].get<bool>());
    EXPECT_TRUE(after[1]["open"].get<bool>());
}

TEST_F(StoreTest, ReadingForAComparisonLeavesTheLastOneAsItWas) {
    keep("sharkdp_fd", R"({"at":1,"commits":3,"repo":"sharkdp/fd"})", R"({"repo": "sharkdp/fd"})");
    keep("other", R"({"at":2,"commits":1,"repo":"other"})", R"({"repo": "other"})");
    ASSERT_TRUE(store.openMeasurement("sharkdp_fd").isOk());
    EXPECT_EQ(store.readMeasurement("other").value(), R"({"repo": "other"})");
    EXPECT_EQ(read(folder / "last"), "sharkdp_fd");
    EXPECT_EQ(store.codeFile(0).value(), "code of sharkdp_fd");
    EXPECT_EQ(store.readMeasurement("last").error(), "There is no such measurement.");
}

TEST_F(StoreTest, OpeningReturnsTheDocumentAndMakesItTheLast) {
    keep("sharkdp_fd", R"({"at":1,"commits":3,"repo":"sharkdp/fd"})", R"({"repo": "sharkdp/fd"})");
    auto opened = store.openMeasurement("sharkdp_fd");
    ASSERT_TRUE(opened.isOk());
    EXPECT_EQ(opened.value(), R"({"repo": "sharkdp/fd"})");  // the text unchanged
    EXPECT_EQ(read(folder / "last"), "sharkdp_fd");
    EXPECT_EQ(lastKey(), "sharkdp_fd");
    EXPECT_EQ(store.codeFile(0).value(), "code of sharkdp_fd");
    EXPECT_TRUE(store.codeFile(1).value().is_null());
    fs::create_directories(folder / "sharkdp_fd" / "code" / "2.json");
    EXPECT_TRUE(store.codeFile(2).value().is_null());
}

TEST_F(StoreTest, RefusesKeysThatAreNotAcceptedAndReadsNothing) {
    keep(".measuring-5", R"({"at":5})");
    write(root / "outside" / "measurement.json", "{}");
    for (const char* key : {"", ".measuring-5", "a/b", "a b", "../../outside", ".."}) {
        auto opened = store.openMeasurement(key);
        ASSERT_FALSE(opened.isOk()) << key;
        EXPECT_EQ(opened.error(), "There is no such measurement.");
        auto removed = store.removeMeasurement(key);
        ASSERT_FALSE(removed.isOk()) << key;
        EXPECT_EQ(removed.error(), "There is no such measurement.");
    }
    EXPECT_FALSE(fs::exists(folder / "last"));
    EXPECT_TRUE(fs::exists(folder / ".measuring-5"));
    EXPECT_TRUE(fs::exists(root / "outside" / "measurement.json"));
}

TEST_F(StoreTest, RemovesOnlyKeptFolders) {
    keep("fd", R"({"at":1})");
    write(folder / "last", "fd");
    auto removed = store.removeMeasurement("last");  // an accepted key, but the store's own file
    ASSERT_FALSE(removed.isOk());
    EXPECT_EQ(removed.error(), "There is no such measurement.");
    EXPECT_EQ(lastKey(), "fd");

    EXPECT_EQ(store.removeMeasurement("never-kept").error(), "There is no such measurement.");

    // A folder named like the store's own file is never taken for a measurement.
    fs::remove(folder / "last");
    keep("last", R"({"at":2})");
    EXPECT_EQ(store.removeMeasurement("last").error(), "There is no such measurement.");
    EXPECT_EQ(store.openMeasurement("last").error(), "There is no such measurement.");
    EXPECT_TRUE(fs::exists(folder / "last" / "measurement.json"));
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"fd"});
}

TEST_F(StoreTest, AFolderDeletedBehindTheHostsBackIsNoLongerOpenedOrRemembered) {
    keep("fd", R"({"at":1,"repo":"fd"})");
    ASSERT_TRUE(store.openMeasurement("fd").isOk());
    fs::remove_all(folder / "fd");
    auto reopened = store.openMeasurement("fd");
    ASSERT_FALSE(reopened.isOk());
    EXPECT_EQ(reopened.error(), "This measurement is no longer on this computer.");
    EXPECT_TRUE(lastKey().is_null());
}

TEST_F(StoreTest, RemovingTheLastForgetsIt) {
    keep("first", R"({"at":1})");
    keep("second", R"({"at":2})");
    ASSERT_TRUE(store.openMeasurement("first").isOk());

    ASSERT_TRUE(store.removeMeasurement("second").value().is_null());
    EXPECT_EQ(lastKey(), "first");
    EXPECT_FALSE(fs::exists(folder / "second"));

    ASSERT_TRUE(store.removeMeasurement("first").value().is_null());
    EXPECT_TRUE(lastKey().is_null());
    EXPECT_FALSE(fs::exists(folder / "last"));
    EXPECT_TRUE(store.codeFile(0).value().is_null());
    EXPECT_TRUE(listedKeys().empty());
}

TEST_F(StoreTest, LastIsReadTrimmedAndOnlyWhenItNamesAKeptDocument) {
    keep("fd", R"({"at":1})");
    struct Case {
        const char* file;
        Json expected;
    };
    const Case cases[] = {
        {"  fd\n", "fd"}, {"fd", "fd"}, {"gone", nullptr}, {"../fd", nullptr}, {"", nullptr}};
    for (const Case& c : cases) {
        write(folder / "last", c.file);
        EXPECT_EQ(lastKey(), c.expected) << c.file;
    }
}

TEST_F(StoreTest, CodeFilesComeOnlyFromWhatThisRunTookOrOpened) {
    keep("fd", R"({"at":1})");
    write(folder / "last", "fd");
    EXPECT_EQ(lastKey(), "fd");
    EXPECT_TRUE(store.codeFile(0).value().is_null());
}

TEST_F(StoreTest, SavesTheLastPageUnderTheOfferedName) {
    FakeDialogs dialogs;
    auto nothing = store.saveMeasurement(dialogs);
    ASSERT_FALSE(nothing.isOk());
    EXPECT_EQ(nothing.error(), "There is nothing measured in this session to save.");
    EXPECT_TRUE(dialogs.asked.empty());

    keep("sharkdp_fd", R"({"at":1,"repo":"github.com/sharkdp/fd"})");
    keep("plain", R"({"at":2,"repo":"plain"})");
    keep("nameless", R"({"at":3})");
    ASSERT_TRUE(store.openMeasurement("sharkdp_fd").isOk());
    EXPECT_TRUE(store.saveMeasurement(dialogs).value().is_null());  // cancelled
    ASSERT_TRUE(store.openMeasurement("plain").isOk());
    store.saveMeasurement(dialogs);
    ASSERT_TRUE(store.openMeasurement("nameless").isOk());
    store.saveMeasurement(dialogs);
    ASSERT_EQ(dialogs.asked.size(), 3u);
    EXPECT_EQ(dialogs.asked[0].offeredName, "tessaly-fd.html");
    EXPECT_EQ(dialogs.asked[0].filterName, "Web page");
    EXPECT_EQ(dialogs.asked[0].extension, "html");
    EXPECT_EQ(dialogs.asked[1].offeredName, "tessaly-plain.html");
    EXPECT_EQ(dialogs.asked[2].offeredName, "tessaly-nameless.html");  // the key stands in

    fs::path target = root / "saved.html";
    write(target, "older file");
    dialogs.answer = DialogChoice::chosen(target.string());
    EXPECT_EQ(store.saveMeasurement(dialogs).value(), target.string());
    EXPECT_EQ(read(target), "<html>nameless</html>");

    dialogs.answer = DialogChoice::chosen((root / "no" / "such" / "x.html").string());
    auto unwritable = store.saveMeasurement(dialogs);
    ASSERT_FALSE(unwritable.isOk());
    EXPECT_TRUE(unwritable.error().starts_with("It could not be saved there: "));

    dialogs.answer = DialogChoice::failed("The chosen place is not a folder on this computer.");
    EXPECT_EQ(store.saveMeasurement(dialogs).error(),
              "The chosen place is not a folder on this computer.");
}

TEST_F(StoreTest, ReportsAStoreFolderThatCannotBeMade) {
    write(root / "data" / "org.tessaly.test", "a file where the folder should be");
    auto listed = store.measurements();
    ASSERT_FALSE(listed.isOk());
    EXPECT_TRUE(listed.error().starts_with("No room to keep measurements: "));
    EXPECT_TRUE(lastKey().is_null());

    Last other;
    Store homeless([] { return Result<fs::path>::fail("The per-user folder is unknown."); },
                   "org.tessaly.test", other);
    EXPECT_EQ(homeless.measurements().error(), "The per-user folder is unknown.");
    EXPECT_EQ(homeless.openMeasurement("fd").error(), "The per-user folder is unknown.");
    EXPECT_TRUE(homeless.lastMeasurement().value().is_null());
}

namespace {

// Makes renaming inside `path` fail, as a read-only folder does; as root, whom permissions do not
// stop, through the immutable flag where the file system has one. False when neither works.
bool makeUnchangeable(const fs::path& path, bool unchangeable) {
    if (geteuid() != 0) {
        fs::permissions(path, unchangeable ? fs::perms(0555) : fs::perms(0755));
        return true;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = unchangeable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

}  // namespace

TEST_F(StoreTest, LeavesOutMetaFilesTooDeepOrTooLargeToBeOurs) {
    keep("fine", R"({"at":1,"repo":"fine"})");
    // 4,000 levels in under 8 KB: listing it would build an answer no page can parse.
    keep("deep", std::string(4000, '[') + std::string(4000, ']'));
    keep("nested", R"({"at":2,"x":)" + std::string(3000, '[') + std::string(3000, ']') + "}");
    keep("large", R"({"at":3,"repo":")" + std::string(20000, 'x') + R"("})");
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"fine"});
}

TEST_F(StoreTest, WritesLastByReplacingItNeverThroughWhatIsThere) {
    keep("fd", R"({"at":1})");
    fs::path outside = root / "outside.txt";
    write(outside, "precious");
    fs::create_symlink(outside, folder / "last");
    ASSERT_TRUE(store.openMeasurement("fd").isOk());
    EXPECT_EQ(read(outside), "precious");
    EXPECT_FALSE(fs::is_symlink(folder / "last"));
    EXPECT_EQ(read(folder / "last"), "fd");

    // A pipe named "last" neither blocks reading nor writing.
    fs::remove(folder / "last");
    ASSERT_EQ(mkfifo((folder / "last").c_str(), 0644), 0);
    EXPECT_TRUE(lastKey().is_null());
    ASSERT_TRUE(store.openMeasurement("fd").isOk());
    EXPECT_EQ(lastKey(), "fd");
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".last"));  // no temporary left
    }
}

TEST_F(StoreTest, FollowsNoLinkOutOfTheStoreAndAgreesOnWhatIsKept) {
    fs::path outside = root / "outside";
    write(outside / "secret.txt", "secret");
    write(outside / "meta.json", R"({"at":9,"repo":"elsewhere"})");
    write(outside / "measurement.json", R"({"repo":"elsewhere"})");
    write(outside / "measurement.html", "<html>elsewhere</html>");

    keep("fd", R"({"at":1,"repo":"fd"})");
    fs::remove(folder / "fd" / "code" / "0.json");
    fs::create_symlink(outside / "secret.txt", folder / "fd" / "code" / "0.json");
    ASSERT_TRUE(store.openMeasurement("fd").isOk());
    EXPECT_TRUE(store.codeFile(0).value().is_null());

    fs::remove(folder / "fd" / "measurement.html");
    fs::create_symlink(outside / "measurement.html", folder / "fd" / "measurement.html");
    FakeDialogs dialogs;
    dialogs.answer = DialogChoice::chosen((root / "saved.html").string());
    EXPECT_FALSE(store.saveMeasurement(dialogs).isOk());
    EXPECT_FALSE(fs::exists(root / "saved.html"));

    fs::remove(folder / "fd" / "measurement.json");
    fs::create_symlink(outside / "measurement.json", folder / "fd" / "measurement.json");
    EXPECT_EQ(store.openMeasurement("fd").error(),
              "This measurement is no longer on this computer.");

    // A whole kept folder that is a link: not listed, not opened, not removed.
    fs::create_symlink(outside, folder / "linked");
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"fd"});
    EXPECT_EQ(store.openMeasurement("linked").error(), "There is no such measurement.");
    EXPECT_EQ(store.removeMeasurement("linked").error(), "There is no such measurement.");
    write(folder / "last", "linked");
    EXPECT_TRUE(lastKey().is_null());
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(StoreTest, RefusesADocumentAboveItsLimitWithoutReadingIt) {
    keep("huge", R"({"at":1,"repo":"huge"})");
    fs::resize_file(folder / "huge" / "measurement.json", (std::uintmax_t{128} << 20) + 1);
    auto opened = store.openMeasurement("huge");
    ASSERT_FALSE(opened.isOk());
    EXPECT_EQ(
        opened.error(),
        "This measurement is larger than the 128 MiB this app opens, so it cannot be opened.");
}

TEST_F(StoreTest, AFailedRemovalLeavesTheMeasurementAsItWas) {
    keep("fd", R"({"at":1,"repo":"fd"})");
    ASSERT_TRUE(store.openMeasurement("fd").isOk());
    if (!makeUnchangeable(folder, true)) GTEST_SKIP() << "this file system cannot refuse a rename";
    auto removed = store.removeMeasurement("fd");
    makeUnchangeable(folder, false);
    ASSERT_FALSE(removed.isOk());
    EXPECT_TRUE(removed.error().starts_with("It could not be deleted: "));
    EXPECT_EQ(read(folder / "fd" / "measurement.json"), "{}");
    EXPECT_EQ(read(folder / "fd" / "code" / "0.json"), "code of fd");
    EXPECT_EQ(lastKey(), "fd");
    EXPECT_EQ(store.codeFile(0).value(), "code of fd");  // still the open one
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"fd"});
}

TEST_F(StoreTest, ARemovalThatCouldNotFinishIsClearedAtTheNextStart) {
    keep("fd", R"({"at":1,"repo":"fd"})");
    keep("kept", R"({"at":2,"repo":"kept"})");
    if (!makeUnchangeable(folder / "fd" / "code", true)) GTEST_SKIP() << "no immutable flag here";
    EXPECT_TRUE(store.removeMeasurement("fd").isOk());  // gone from the store at once
    EXPECT_EQ(listedKeys(), std::vector<std::string>{"kept"});
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".removing-")) {
            makeUnchangeable(entry.path() / "code", false);
        }
    }
    store.removeLeftovers();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}
