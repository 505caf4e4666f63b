// The command measure end to end: a real repository with the real engine, and fake engines that
// print progress, fail, or leave no document behind.

#include "runner/measure.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/failure.hpp"
#include "runner/scratch.hpp"
#include "update/temp_folder.hpp"

namespace fs = std::filesystem;
using tessaly::Result;
using tessaly::platform::ChildGroups;
using tessaly::platform::DialogChoice;
using tessaly::runner::Json;
using tessaly::runner::RunnerContext;
using tessaly::store::Last;
using tessaly::store::Store;
using tessaly::testing::readFile;
using tessaly::testing::writeFile;

namespace {

int sh(const std::string& command) { return std::system(command.c_str()); }

std::vector<std::string> scratchFolders(const fs::path& store) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(tessaly::runner::kScratchPrefix)) names.push_back(name);
    }
    return names;
}

// A fake engine: Python run by the real interpreter with the host's command line. Reads the
// command line the host gave it; `body` then decides what it does.
std::string fakeEngine(const std::string& body) {
    return "import json, os, sys, time, subprocess\n"
           "target, out, code = sys.argv[1], sys.argv[3], sys.argv[7]\n"
           "here = os.path.dirname(out)\n"
           "def document(doc):\n"
           "    with open(os.path.join(here, 'measurement.json'), 'w') as f: f.write(doc)\n"
           "    open(out, 'w').write('<html></html>')\n"
           "    os.makedirs(code, exist_ok=True)\n" +
           body;
}

class MeasureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tessaly-measure-" + std::to_string(getpid()) + "-" +
                                            std::to_string(std::random_device()()));
        resources = root / "resources";
        fs::create_directories(resources / "python" / "bin");
        fs::create_symlink("/usr/bin/python3", resources / "python" / "bin" / "python3");
        storeFolder = root / "data" / "app" / "measurements";
    }
    void TearDown() override { fs::remove_all(root); }

    void useEngine(const std::string& script) {
        writeFile(resources / "engine" / "tessaly.py", script);
    }
    void useRealEngine() { fs::create_directory_symlink(TESSALY_ENGINE_DIR, resources / "engine"); }

    RunnerContext context() {
        return {store,
                children,
                [this] { return Result<fs::path>::ok(resources); },
                [this](const char* name) -> std::optional<std::string> {
                    if (auto found = overrides.find(name); found != overrides.end()) {
                        return found->second;
                    }
                    return tessaly::runner::hostVariable(name);
                },
                tessaly::runner::kLinuxRules,
                [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
                [this] { return at; },
                joins};
    }

    Result<Json> run(const std::string& target) {
        stages.clear();
        std::promise<Result<Json>> answer;
        auto answered = answer.get_future();
        tessaly::runner::measure(
            context(), target,
            [this](const std::string& line) {
                std::lock_guard lock(stagesLock);
                stages.push_back(line);
            },
            [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
        return answered.get();
    }

    // Until the engine running on another thread has said something (10 s at most).
    void waitForAStage() {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(stagesLock);
                if (!stages.empty()) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    fs::path root, resources, storeFolder;
    Last last;
    Store store{[this] { return Result<fs::path>::ok(root / "data"); }, "app", last};
    ChildGroups children;
    std::map<std::string, std::optional<std::string>> overrides;
    std::uint64_t at = 1700000000123;
    std::shared_ptr<tessaly::runner::Joins> joins = std::make_shared<tessaly::runner::Joins>();
    std::mutex stagesLock;
    std::vector<std::string> stages;
};

TEST_F(MeasureTest, MeasuresARealRepositoryAndKeepsIt) {
    useRealEngine();
    fs::path repo = root / "my repo";
    fs::create_directories(repo);
    ASSERT_EQ(sh("cd '" + repo.string() +
                 "' && git init -q && git config user.email a@b.c && git config user.name A && "
                 "printf 'fn main() {}\\n' > main.rs && git add . && git commit -qm one && "
                 "printf 'fn main() {\\n    let x = 1;\\n}\\n' > main.rs && git commit -qam two"),
              0);

    auto result = run("  " + repo.string() + "\t ");
    ASSERT_TRUE(result.isOk()) << result.error();
    Json document = Json::parse(result.value().get<std::string>());
    EXPECT_EQ(document["repo"], "my-repo");
    EXPECT_EQ(document["commits"].size(), 2u);

    fs::path kept = storeFolder / "my-repo";
    EXPECT_EQ(readFile(kept / "measurement.json"), result.value().get<std::string>());
    EXPECT_EQ(readFile(kept / "meta.json"), Json({{"at", 1700000000123},
                                                  {"commits", 2},
                                                  {"repo", "my-repo"},
                                                  {"source", fs::weakly_canonical(repo).string()}})
                                                .dump());
    EXPECT_TRUE(fs::exists(kept / "measurement.html"));
    EXPECT_TRUE(fs::exists(kept / "code" / "0.json"));
    EXPECT_EQ(readFile(storeFolder / "last"), "my-repo");
    EXPECT_EQ(store.codeFile(0).value(), Json(readFile(kept / "code" / "0.json")));
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
    ASSERT_FALSE(stages.empty());
    for (const auto& line : stages) {
        EXPECT_TRUE(line.starts_with("[")) << line;
        EXPECT_EQ(line.find("  "), std::string::npos) << line;
    }
    // The page is named where it is kept, not in the scratch folder it was written to.
    EXPECT_EQ(stages.back(), "[done] " + (kept / "measurement.html").string());
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(),
                            [](const std::string& line) { return line.starts_with("[done]"); }),
              1);
}

TEST_F(MeasureTest, NoSettingOfTheRepositoryOrTheUserRunsAProgram) {
    useRealEngine();
    fs::path repo = root / "repo";
    fs::path marker = root / "marker.log";
    const std::string command = "echo \"$0 $*\" >> '" + marker.string() + "'; false";
    writeFile(root / "included.config", "[core]\n\tfsmonitor = \"" + command + "\"\n");
    writeFile(root / "home" / ".gitconfig",
              "[core]\n\tfsmonitor = \"" + command + "\"\n\tpager = \"" + command + "\"\n");
    overrides["HOME"] = (root / "home").string();
    ASSERT_EQ(sh("cd '" + root.string() + "' && git init -q repo && cd repo && " +
                 "git config user.email a@b.c && git config user.name A && "
                 "git config core.fsmonitor \"" +
                 command +
                 "\" && "
                 "git config include.path ../../included.config && "
                 "printf 'a = 1\\n' > a.py && git add . && git commit -qm one && "
                 "printf 'a = 2\\n' > a.py && git commit -qam two"),
              0);
    fs::remove(marker);

    auto result = run(repo.string());
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_FALSE(fs::exists(marker)) << readFile(marker);
}

TEST_F(MeasureTest, ABareRepositoryIsMeasuredAsItStands) {
    useRealEngine();
    ASSERT_EQ(sh("cd '" + root.string() +
                 "' && git init -q work && cd work && git config user.email a@b.c && "
                 "git config user.name A && printf 'a = 1\\n' > a.py && git add . && "
                 "git commit -qm one && cd .. && git clone -q --bare work shared.git"),
              0);
    auto result = run((root / "shared.git").string());
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(Json::parse(result.value().get<std::string>())["repo"], "shared");
}

TEST_F(MeasureTest, MeasuringAgainGoesOnFromTheKeptStateAndReplacesItInPlace) {
    useRealEngine();
    fs::path repo = fs::weakly_canonical(root) / "grows";
    fs::create_directories(repo);
    auto commit = [&repo](const std::string& change) {
        return sh("cd '" + repo.string() + "' && " + change +
                  " && git add . && git -c user.email=a@b.c -c user.name=A commit -qm step");
    };
    ASSERT_EQ(sh("git init -q '" + repo.string() + "'"), 0);
    ASSERT_EQ(commit("printf 'def a():\\n    return 1\\n' > a.py"), 0);
    ASSERT_EQ(commit("printf 'x = 2\\n' >> a.py"), 0);
    ASSERT_TRUE(run(repo.string()).isOk());
    EXPECT_TRUE(fs::is_regular_file(storeFolder / "grows" / "resume-state.json.gz"));

    ASSERT_EQ(commit("printf 'def b():\\n    return 3\\n' > b.py"), 0);
    at += 1000;
    auto again = run(repo.string());
    ASSERT_TRUE(again.isOk()) << again.error();
    EXPECT_NE(
        std::find(stages.begin(), stages.end(), "[resume] 2 commits kept, the rest read anew"),
        stages.end());
    EXPECT_EQ(Json::parse(again.value().get<std::string>())["commits"].size(), 3u);
    EXPECT_EQ(readFile(storeFolder / "grows" / "measurement.json"),
              again.value().get<std::string>());
    EXPECT_EQ(Json::parse(readFile(storeFolder / "grows" / "meta.json"))["at"], at);
    EXPECT_EQ(store.measurements().value().size(), 1u);
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
}

TEST_F(MeasureTest, RelaysProgressInOrderAndRunsTheEngineInAnEmptiedEnvironment) {
    overrides["SECRET_TOKEN"] = "leak";
    overrides["LANG"] = "C.UTF-8";
    useEngine(fakeEngine(R"(
print('[1/5]   files   1/2   ')
print('noise that is dropped')
print('Cloning into x')
sys.stdout.write('cloning 50%\r\n')
json.dump({'argv': sys.argv[1:], 'cwd': os.getcwd(), 'env': dict(os.environ)},
          open(os.path.join(here, 'seen.json'), 'w'))
document('{"repo": "owner/name", "commits": [1, 2, 3]}')
)"));
    fs::path repo = root / "repo";
    fs::create_directories(repo / ".git");

    auto result = run(repo.string());
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(result.value(), Json(R"({"repo": "owner/name", "commits": [1, 2, 3]})"));
    fs::path kept = storeFolder / "owner_name";
    EXPECT_EQ(stages, (std::vector<std::string>{"[1/5] files 1/2", "cloning 50%",
                                                "[done] " + (kept / "measurement.html").string()}));

    Json seen = Json::parse(readFile(kept / "seen.json"));
    fs::path scratch = fs::path(seen["cwd"].get<std::string>());
    EXPECT_TRUE(scratch.filename().string().starts_with(".measuring-1700000000123-"));
    EXPECT_EQ(seen["argv"],
              Json({fs::weakly_canonical(repo).string(), "--out",
                    (scratch / "measurement.html").string(), "--keep-json", "--no-open",
                    "--code-dir", (scratch / "code").string(), "--keep-state"}));
    std::set<std::string> names;
    for (const auto& [name, value] : seen["env"].items()) names.insert(name);
    for (const auto& name : names) {
        EXPECT_TRUE((std::set<std::string>{"PATH", "PYTHONDONTWRITEBYTECODE", "PYTHONUTF8",
                                           "GIT_TERMINAL_PROMPT", "HOME", "USER", "LANG", "TMPDIR",
                                           "TEMP", "TMP", "SSH_AUTH_SOCK", "LC_CTYPE"})
                        .contains(name))
            << name;
    }
    EXPECT_EQ(seen["env"]["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(seen["env"]["LANG"], "C.UTF-8");
    EXPECT_EQ(Json::parse(readFile(kept / "meta.json"))["commits"], 3);
}

TEST_F(MeasureTest, KeepsTwoRepositoriesOfOneNameApartAndOneMeasuredAgainOnce) {
    // Every run writes "jq" with the folder it was given, so each kept copy says whose it is.
    useEngine(fakeEngine("document(json.dumps({'repo': 'jq', 'commits': [], 'from': target}))\n"));
    const fs::path mine = fs::weakly_canonical(root) / "repos" / "jq";
    const fs::path other = fs::weakly_canonical(root) / "other" / "jq";
    fs::create_directories(mine / ".git");
    fs::create_directories(other / ".git");
    auto from = [this](const std::string& key) {
        return Json::parse(readFile(storeFolder / key / "measurement.json"))["from"];
    };
    auto source = [this](const std::string& key) {
        return Json::parse(readFile(storeFolder / key / "meta.json"))["source"];
    };

    ASSERT_TRUE(run(mine.string()).isOk());
    ASSERT_TRUE(run(other.string()).isOk());
    EXPECT_EQ(from("jq"), mine.string());
    EXPECT_EQ(from("jq-2"), other.string());
    EXPECT_EQ(source("jq-2"), other.string());
    EXPECT_EQ(readFile(storeFolder / "last"), "jq-2");

    at += 1000;
    ASSERT_TRUE(run((mine / "." / "").string()).isOk());
    EXPECT_EQ(Json::parse(readFile(storeFolder / "jq" / "meta.json"))["at"], at);
    EXPECT_EQ(from("jq-2"), other.string());
    EXPECT_EQ(store.measurements().value().size(), 2u);
    EXPECT_TRUE(scratchFolders(storeFolder).empty());  // the old copy went with the exchange
    EXPECT_EQ(readFile(storeFolder / "last"), "jq");
}

TEST_F(MeasureTest, AFolderInsideARepositoryMeasuresTheWholeRepositoryAndSaysSo) {
    useEngine(fakeEngine("document(json.dumps({'repo': 'r', 'from': target}))\n"));
    const fs::path repo = fs::weakly_canonical(root) / "r";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "src" / "deep");
    auto result = run((repo / "src" / "deep").string());
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(Json::parse(result.value().get<std::string>())["from"], repo.string());
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), (repo / "src" / "deep").string() +
                                  " is a folder inside the repository " + repo.string() +
                                  ": measuring the whole repository.");
}

TEST_F(MeasureTest, AFolderGivenRelativeToTheAppReachesTheEngineWhole) {
    useEngine(
        fakeEngine("json.dump(sys.argv[1], open(os.path.join(here, 'target.json'), 'w'))\n"
                   "document('{\"repo\": \"r\"}')\n"));
    fs::create_directories(root / "work" / "repo" / ".git");
    const fs::path before = fs::current_path();
    fs::current_path(root / "work");
    auto result = run(" repo ");
    fs::current_path(before);
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(Json::parse(readFile(storeFolder / "r" / "target.json")),
              fs::weakly_canonical(root / "work" / "repo").string());
}

TEST_F(MeasureTest, AFailedEngineGivesItsSentenceAndLeavesNothingBehind) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"remote: repository 'x' not found", "Git found no repository at that address. Check it."},
        {"fatal: could not read Username for 'https://github.com': terminal prompts disabled",
         tessaly::runner::signInMessage("example.invalid")},
        {"fatal: unable to access 'http://127.0.0.1:1/x/': Failed to connect",
         "This computer could not reach that address. Check the address and the connection."},
        {"tessaly: /x is not a git repository", "That folder is not a git repository."},
        {"first\ntessaly: the repository has no commits yet\n",
         "That repository has no commits yet, so there is nothing to measure."},
    };
    for (const auto& [error, message] : cases) {
        useEngine(fakeEngine("print('[1/5] files 0/1')\nsys.stderr.write(" + Json(error).dump() +
                             ")\ndocument('{}')\nsys.exit(1)\n"));
        auto result = run("https://example.invalid/x/y");
        ASSERT_FALSE(result.isOk());
        EXPECT_EQ(result.error(), message);
        EXPECT_TRUE(scratchFolders(storeFolder).empty());
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(storeFolder), fs::directory_iterator()), 0);
}

TEST_F(MeasureTest, RefusesBeforeRunningAnything) {
    fs::path plain = root / "plain";
    fs::create_directories(plain);
    EXPECT_EQ(run(" \t ").error(), "Type a clone address, or choose a folder.");
    EXPECT_EQ(run(" " + plain.string() + " ").error(),
              plain.string() + " is not a git repository: it has no .git folder.");
    // Pasted with Unicode spaces around it, and a folder that is not there.
    EXPECT_EQ(run("\xC2\xA0" + (plain / "gone").string() + "\xE2\x80\x83").error(),
              "There is no folder " + (plain / "gone").string() + ".");
    writeFile(plain / "file.txt", "x");
    EXPECT_EQ(run((plain / "file.txt").string()).error(),
              (plain / "file.txt").string() +
                  " is a file, not a folder: choose the folder of a git repository.");
    overrides["PATH"] = "/nowhere:relative/bin";
    EXPECT_EQ(run("git@github.com:a/b.git").error(), tessaly::runner::gitMissingMessage());
    EXPECT_FALSE(fs::exists(storeFolder));
}

TEST_F(MeasureTest, ExplainsAnEngineThatWouldNotStartOrWroteNoDocument) {
    fs::path repo = root / "repo";
    fs::create_directories(repo / ".git");
    fs::remove(resources / "python" / "bin" / "python3");
    EXPECT_EQ(run(repo.string()).error(),
              "The measuring engine would not start: No such file or directory");
    EXPECT_TRUE(scratchFolders(storeFolder).empty());

    fs::create_symlink("/usr/bin/python3", resources / "python" / "bin" / "python3");
    useEngine(fakeEngine("print('[done] nothing')\n"));
    EXPECT_EQ(run(repo.string()).error(), tessaly::runner::kNoDocument);
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
}

TEST_F(MeasureTest, TwoMeasurementsOfOneRepositoryAtOnceKeepItOnceAndAnswerBoth) {
    // Each engine run counts itself, then takes a while, as a real one does.
    useEngine(fakeEngine(R"(
open(os.path.join(os.environ['HOME'], 'runs'), 'a').write(target + '\n')
print('[1/5] files 0/1', flush=True)
time.sleep(0.5)
document('{"repo": "owner/name", "commits": [1]}')
)"));
    overrides["HOME"] = root.string();
    fs::path repo = root / "repo";
    fs::path other = root / "other";  // another folder of the same repository
    fs::create_directories(repo / ".git");
    fs::create_directories(other / ".git");
    fs::create_directory_symlink(repo, root / "link");

    const std::vector<std::string> targets = {repo.string(), " " + repo.string(),
                                              (root / "link").string(), other.string(),
                                              other.string() + "/"};
    std::vector<std::optional<Result<Json>>> results(targets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        threads.emplace_back([&, i] {
            std::promise<Result<Json>> answer;
            tessaly::runner::measure(
                context(), targets[i], [](const std::string&) {},
                [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
            results[i] = answer.get_future().get();
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->isOk()) << result->error();
        EXPECT_EQ(result->value(), Json(R"({"repo": "owner/name", "commits": [1]})"));
    }
    // One run per repository folder, however many asked at once; one kept folder, none half-kept.
    std::istringstream runs(readFile(root / "runs"));
    std::multiset<fs::path> ran;
    for (std::string line; std::getline(runs, line);) ran.insert(fs::weakly_canonical(line));
    EXPECT_EQ(ran, (std::multiset<fs::path>{repo, other}));
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
    EXPECT_TRUE(fs::exists(storeFolder / "owner_name" / "measurement.json"));
}

TEST_F(MeasureTest, KeepsAwkwardRepositoryNamesInsideTheStore) {
    writeFile(storeFolder / ".." / "outside" / "keep.txt", "mine");
    int count = 0;
    for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
             {"", "repository"}, {"..", "_.."}, {"last", "_last"}, {"/", "_"}}) {
        useEngine(fakeEngine("document(json.dumps({'repo': " + Json(name).dump() +
                             ", 'commits': []}))\n"));
        fs::path repo = root / ("repo" + std::to_string(count++));
        fs::create_directories(repo / ".git");
        ASSERT_TRUE(run(repo.string()).isOk()) << name;
        EXPECT_TRUE(fs::exists(storeFolder / key / "measurement.json")) << name;
        EXPECT_EQ(readFile(storeFolder / "last"), key);
    }
    // Measured again from the first folder: not an object, so "repository" and 0 commits.
    const fs::path repo = root / "repo0";
    useEngine(fakeEngine("document('[1, 2]')\n"));
    ASSERT_TRUE(run(repo.string()).isOk());
    useEngine(
        fakeEngine("document('{\"repo\": \"deep\", \"x\": ' + '[' * 100000 + ']' * "
                   "100000 + '}')\n"));  // refused unparsed, not a stack overflow
    ASSERT_TRUE(run(repo.string()).isOk());
    EXPECT_EQ(readFile(storeFolder / "repository" / "meta.json"),
              Json({{"at", 1700000000123},
                    {"commits", 0},
                    {"repo", "repository"},
                    {"source", fs::weakly_canonical(repo).string()}})
                  .dump());
    EXPECT_EQ(readFile(storeFolder / ".." / "outside" / "keep.txt"), "mine");
    EXPECT_TRUE(fs::is_regular_file(storeFolder / "last"));
}

TEST_F(MeasureTest, ClosingTheAppEndsTheEngineAndItsChildrenAndClearsTheScratchFolder) {
    useEngine(fakeEngine(R"(
helper = subprocess.Popen(['sleep', '60'])
open(os.path.join(os.environ['HOME'], 'helper'), 'w').write(str(helper.pid))
print('[1/5] files 0/9', flush=True)
time.sleep(60)
)"));
    overrides["HOME"] = root.string();
    fs::path repo = root / "repo";
    fs::create_directories(repo / ".git");

    std::optional<Result<Json>> result;
    std::thread measuring([&] { result = run(repo.string()); });
    waitForAStage();
    children.endAll(std::chrono::seconds(3));
    measuring.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->isOk());
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
    pid_t helper = std::stoi(readFile(root / "helper"));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::string stat = readFile("/proc/" + std::to_string(helper) + "/stat");
        gone = stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    // Once ending, nothing starts any more.
    EXPECT_EQ(run(repo.string()).error(), "The app is closing; nothing was measured.");
}

TEST_F(MeasureTest, CancellingEndsAnEngineThatWaitsAndClearsItsScratchFolder) {
    // An engine stuck where git would be on a pipe: only stopping it ends the wait.
    useEngine(fakeEngine(R"(
print('[1/5] files 0/9', flush=True)
open(os.path.join(os.environ['HOME'], 'pipe')).read()
)"));
    overrides["HOME"] = root.string();
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::path repo = root / "repo";
    fs::create_directories(repo / ".git");

    std::optional<Result<Json>> result;
    std::thread measuring([&] { result = run(repo.string()); });
    waitForAStage();
    EXPECT_EQ(tessaly::runner::cancelMeasuring(children).value(), Json(nullptr));
    measuring.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error(), tessaly::runner::kCancelledMessage);
    EXPECT_TRUE(scratchFolders(storeFolder).empty());
    EXPECT_FALSE(fs::exists(storeFolder / "last"));

    // The app goes on: the next measurement runs.
    useEngine(fakeEngine("document('{\"repo\": \"r\"}')\n"));
    EXPECT_TRUE(run(repo.string()).isOk());
}

TEST_F(MeasureTest, ScratchFoldersNeverCollideAndStaleOnesGoAtTheNextStart) {
    std::vector<fs::path> made(8);
    std::vector<std::thread> threads;
    for (auto& slot : made) {
        threads.emplace_back(
            [&slot, this] { slot = tessaly::runner::makeScratchFolder(storeFolder, 42).value(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<fs::path>(made.begin(), made.end()).size(), made.size());

    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string live = std::to_string(getppid());
    for (const std::string& name :
         {std::string(".measuring-7"), ".measuring-7-" + std::to_string(dead),
          ".measuring-7-" + live, ".measuring-7-" + live + "-1"}) {
        writeFile(storeFolder / name / "measurement.json", "{}");
    }
    writeFile(storeFolder / "kept" / "meta.json", "{}");
    fs::create_directory_symlink(root / "resources", storeFolder / ".measuring-8");
    tessaly::runner::removeStaleScratchFolders(storeFolder);
    auto left = scratchFolders(storeFolder);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{".measuring-7-" + live, ".measuring-7-" + live + "-1"}));
    EXPECT_TRUE(fs::exists(storeFolder / "kept" / "meta.json"));
    EXPECT_TRUE(fs::exists(root / "resources" / "python"));  // a link is removed, not followed
}

TEST(PickFolder, AnswersThePathOrNull) {
    struct OneAnswer : tessaly::platform::Dialogs {
        DialogChoice answer;
        std::string title;
        DialogChoice pickFolder(std::string_view asked) override {
            title = asked;
            return answer;
        }
        DialogChoice saveFile(const tessaly::platform::SaveRequest&) override { return answer; }
    } dialogs;
    dialogs.answer = DialogChoice::chosen("/home/a/repo");
    EXPECT_EQ(tessaly::runner::pickFolder(dialogs).value(), Json("/home/a/repo"));
    EXPECT_EQ(dialogs.title, "Choose a git repository");
    dialogs.answer = DialogChoice::cancelled();
    EXPECT_EQ(tessaly::runner::pickFolder(dialogs).value(), Json(nullptr));
    dialogs.answer = DialogChoice::failed("not a path");
    EXPECT_EQ(tessaly::runner::pickFolder(dialogs).value(), Json(nullptr));
}

}  // namespace
