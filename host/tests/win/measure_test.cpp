// The command measure on Windows, end to end through the Windows back-ends: git found on the
// search list, the engine in a job with the emptied environment, its lines relayed, and the
// result kept in a store whose path holds characters outside the Basic Multilingual Plane.

#include "runner/measure.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/folders.hpp"
#include "runner/scratch.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly::testing::kWideName;
using tessaly::testing::readFile;
using tessaly::testing::WinTempFolder;

namespace {

// Everything lives below one temporary folder with a wide name: the program's resources, a git
// folder and the data folder. run() takes a target through the whole measure and blocks until its
// result is there, so a test can then look at the store's files and at the relayed lines in
// `stages`.
class WindowsMeasure : public ::testing::Test {
  protected:
    void SetUp() override {
        // The child program stands in for both git and the engine's interpreter.
        const fs::path child = platform::executableFolder().value() / TESSALY_TEST_CHILD;
        // copy_file does not create missing folders, so these come first.
        fs::create_directories(resources / "python");
        fs::create_directories(resources / "engine");
        fs::create_directories(gitFolder);
        fs::copy_file(child, resources / "python" / "python.exe");
        fs::copy_file(child, gitFolder / "git.exe");
        // The script can be empty, since the python.exe beside it is the test child and not an
        // interpreter.
        tessaly::testing::writeFile(resources / "engine" / "tessaly.py", "");
    }

    // The context ties the measure to this fixture: its store, its child groups, a resources
    // folder below `root`, and work that runs on a detached thread. The clock is fixed, so the
    // "at" in meta.json can be compared exactly.
    runner::RunnerContext context() {
        return {store,
                children,
                [this] { return Result<fs::path>::ok(resources); },
                [this](const char* name) -> std::optional<std::string> {
                    // Only PATH is replaced, which makes the copied git.exe the one the search
                    // list offers; other variables come from the host.
                    if (std::string(name) == "PATH") return utf8Of(gitFolder);
                    return runner::hostVariable(name);
                },
                runner::kWindowsRules,
                [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
                [] { return 1700000000123; }};
    }

    // The measure answers through a callback, and the promise turns that into a value to wait for.
    // `answer` is a local captured by reference, so run() must not return before the callback has
    // set it; get() sees to that.
    Result<runner::Json> run(const std::string& target) {
        std::promise<Result<runner::Json>> answer;
        auto answered = answer.get_future();
        runner::measure(
            context(), target,
            [this](const std::string& line) {
                // Lines can arrive on another thread than the test's, so adding them takes the
                // lock.
                std::lock_guard lock(stagesLock);
                stages.push_back(line);
            },
            [&answer](Result<runner::Json> result) { answer.set_value(std::move(result)); });
        return answered.get();
    }

    // The iterator throws when the store folder is missing, so this can only be asked once a run
    // has created it.
    bool scratchLeft() const {
        for (const auto& entry : fs::directory_iterator(storeFolder)) {
            if (utf8Of(entry.path().filename()).starts_with(runner::kScratchPrefix)) return true;
        }
        return false;
    }

    // Members are built in this order and destroyed in reverse: the paths below derive from
    // `temp`, and the folder is removed only after the store and the child groups are gone.
    WinTempFolder temp;
    const fs::path root = temp.path() / pathFromUtf8(kWideName);
    const fs::path resources = root / "program";
    const fs::path gitFolder = root / "Git" / "cmd";
    const fs::path storeFolder = root / "data" / "app" / "measurements";
    store::Last last;
    store::Store store{[this] { return Result<fs::path>::ok(root / "data"); }, "app", last};
    platform::ChildGroups children;
    std::mutex stagesLock;
    std::vector<std::string> stages;
};

}  // namespace

TEST_F(WindowsMeasure, MeasuresAFolderAndKeepsItInTheStore) {
    const fs::path repository = root / "my repo";
    // An empty .git folder is enough for the target to pass as a repository.
    fs::create_directories(repository / ".git");

    // The blanks around the path must be dropped: the source kept in meta.json is the path without
    // them.
    auto result = run("  " + utf8Of(repository) + " ");
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(result.value(), R"({"repo":"owner/my repo","commits":[{},{}]})");
    // The key comes from the repository's name, with the slash and the blank each turned into an
    // underscore: "owner/my repo" gives owner_my_repo.
    const fs::path kept = storeFolder / "owner_my_repo";
    // The temporary folder may be spelled in another form, such as a short 8.3 name, so the
    // expected source is made canonical as the stored one is.
    const std::string source = utf8Of(fs::weakly_canonical(repository));
    EXPECT_EQ(readFile(kept / "meta.json"),
              R"({"at":1700000000123,"commits":2,"repo":"owner/my repo","source":)" +
                  runner::Json(source).dump() + "}");
    EXPECT_EQ(readFile(kept / "code" / "0.json"), "{}");
    EXPECT_EQ(readFile(storeFolder / "last"), "owner_my_repo");
    // The last line names the page at its final place in the store, not in the scratch folder.
    const std::vector<std::string> relayed = {"[1/7] reading 1/2", "[7/7] writing 2/2",
                                              "[done] " + utf8Of(kept / "measurement.html")};
    EXPECT_EQ(stages, relayed);
    EXPECT_FALSE(scratchLeft());

    // Measured again, it takes the old one's place (the store holds it and "last"), and
    // nothing is left beside it.
    ASSERT_TRUE(run(utf8Of(repository)).isOk());
    EXPECT_EQ(runner::Json::parse(readFile(kept / "meta.json"))["source"], source);
    EXPECT_EQ(std::distance(fs::directory_iterator(storeFolder), fs::directory_iterator()), 2);
    EXPECT_FALSE(scratchLeft());
}

TEST_F(WindowsMeasure, AFailedRunSaysWhyAndLeavesNoScratchFolder) {
    auto result = run("https://example.invalid/missing");
    ASSERT_FALSE(result.isOk());
    EXPECT_EQ(result.error(), "Git found no repository at that address. Check it.");
    EXPECT_FALSE(scratchLeft());

    // The folder exists but holds no .git. The message names it in full, wide characters included.
    auto notRepository = run(utf8Of(root));
    ASSERT_FALSE(notRepository.isOk());
    EXPECT_EQ(notRepository.error(),
              utf8Of(root) + " is not a git repository: it has no .git folder.");
}
