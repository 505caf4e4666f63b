// Child processes on Windows: command lines and environments that arrive unchanged, pipes, no
// console window, the tool search list, and jobs that end the engine with its children.

#include <gtest/gtest.h>

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/wide.hpp"
#include "runner/search_path.hpp"
#include "win_fixture.hpp"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::platform;
using tessaly::testing::kWideName;
using tessaly::testing::readFile;
using tessaly::testing::WinTempFolder;
using tessaly::testing::writeFile;

namespace {

// The child is looked for beside the test program, so the folder a test is started from does not
// matter.
fs::path childProgram() { return executableFolder().value() / TESSALY_TEST_CHILD; }

// Splits at each line feed and keeps empty lines, which matters because the first awkward argument
// is empty: "\nplain\n" gives "" and "plain". Text after the last line feed is dropped, so a line
// the child did not finish shows up as a missing entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

struct Output {
    Result<PipedRun> run;
    std::string text;
};

// Runs the child to its end with groups of its own, so a stop in one test cannot reach another's
// run. Standard output arrives in pieces of any size and is joined in `text`; the exit status and
// standard error are in `run`.
Output runChild(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                fs::path folder = {}) {
    ChildGroups groups;
    std::string text;
    auto run = runPiped({childProgram(), std::move(arguments), std::move(environment), folder},
                        groups, [&text](std::string_view piece) {
                            text += piece;
                            return true;
                        });
    return {std::move(run), text};
}

// Each entry strains the quoting in its own way. An empty argument vanishes unless it is quoted,
// and backslashes are special only before a quote: to keep two backslashes and a quote, the
// command line needs five backslashes and then the quote. A share's path ends in a backslash,
// which must not swallow a closing quote.
const std::vector<std::string> kAwkwardArguments = {"",
                                                    "plain",
                                                    "with blank",
                                                    "quote\"inside",
                                                    "trailing\\",
                                                    "\\\\server\\share\\",
                                                    "slashes\\\\\"and quote",
                                                    "tab\there",
                                                    kWideName,
                                                    "-X",
                                                    "utf8"};

}  // namespace

TEST(WindowsCommandLine, EveryArgumentReadsBackAsItWas) {
    std::wstring line = win::commandLine(L"C:\\Program Files\\x\\python.exe", kAwkwardArguments);
    int count = 0;
    // Windows' own parser reads the line back, so the quoting is checked against the rules
    // programs are really started with. Its first entry is the program, which is why the loop
    // below starts at 1.
    wchar_t** read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(read, nullptr);
    std::vector<std::string> back;
    for (int i = 1; i < count; ++i) back.push_back(win::narrow(read[i]));
    EXPECT_EQ(win::narrow(read[0]), "C:\\Program Files\\x\\python.exe");
    // The array and its strings are one allocation, so read[0] has to be compared before this
    // frees it.
    LocalFree(read);
    EXPECT_EQ(back, kAwkwardArguments);
}

TEST(WindowsCommandLine, TheEnvironmentBlockIsSortedWithoutRegardToCase) {
    std::wstring block = win::environmentBlock({"PATH=C:\\a", "appdata=x", "Home=y"});
    // Plain character order would put Home and PATH before appdata, since capitals sort first.
    // Each entry ends in a zero and one more closes the block: 10 + 7 + 10 + 1 = 28. The length is
    // passed because a string built from the pointer alone would stop at the first zero.
    EXPECT_EQ(block, std::wstring(L"appdata=x\0Home=y\0PATH=C:\\a\0\0", 28));
    // Even an empty block needs two zeros.
    EXPECT_EQ(win::environmentBlock({}), std::wstring(L"\0\0", 2));
}

TEST(WindowsProcess, TheChildGetsItsArgumentsEnvironmentAndFolderUnchanged) {
    // The first argument picks what the child does; "args" makes it print the remaining ones, one
    // on each line.
    auto arguments = runChild([] {
        std::vector<std::string> all = {"args"};
        all.insert(all.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
        return all;
    }());
    ASSERT_TRUE(arguments.run.isOk()) << arguments.run.error();
    EXPECT_EQ(arguments.run.value().status, 0);
    EXPECT_EQ(lines(arguments.text), kAwkwardArguments);

    // Emptied: the child sees exactly what it was given, and nothing of the host's.
    const std::vector<std::string> environment = {"PATH=C:\\Windows", "PYTHONUTF8=1",
                                                  "USERPROFILE=C:\\Users\\" + kWideName};
    auto seen = runChild({"env"}, environment);
    ASSERT_TRUE(seen.run.isOk()) << seen.run.error();
    // Looking for the entry with its line feed makes sure the value was not cut short or
    // lengthened at its end.
    for (const std::string& entry : environment) {
        EXPECT_NE(seen.text.find(entry + "\n"), std::string::npos) << entry;
    }
    EXPECT_EQ(seen.text.find("TEMP="), std::string::npos);

    WinTempFolder root;
    const fs::path folder = root.path() / pathFromUtf8(kWideName);
    fs::create_directories(folder);
    auto cwd = runChild({"cwd"}, {}, folder);
    ASSERT_TRUE(cwd.run.isOk()) << cwd.run.error();
    EXPECT_EQ(lines(cwd.text), std::vector<std::string>{utf8Of(folder)});
}

TEST(WindowsProcess, StandardErrorIsKeptAndTheStatusReported) {
    auto failed = runChild({"fail"});
    ASSERT_TRUE(failed.run.isOk()) << failed.run.error();
    // A failing exit status is still a successful run: isOk() tells that the child ran, and the
    // status tells how it ended. Only a program that cannot be started, as at the end of this
    // test, gives an error.
    EXPECT_EQ(failed.run.value().status, 3);
    EXPECT_EQ(failed.run.value().errorText,
              "fatal: repository 'https://example.invalid/x' not found\n");
    // The two streams stay apart: what the child writes to standard error never reaches the output
    // callback.
    EXPECT_EQ(failed.text, "");

    auto input = runChild({"stdin"});
    EXPECT_EQ(input.text, "empty\n") << "standard input is connected to nothing";
    auto console = runChild({"console"});
    EXPECT_EQ(console.text, "none\n") << "no console window shows";

    ChildGroups groups;
    auto missing = runPiped({childProgram().parent_path() / "no-such-program.exe", {}, {}, {}},
                            groups, [](std::string_view) { return true; });
    EXPECT_FALSE(missing.isOk());
}

TEST(WindowsProcess, RunsSilentlyAndWaits) {
    // The value here is the bare exit status, with no output kept. As with runPiped, a status of 3
    // counts as a run and a missing program as an error.
    auto status = runSilently({childProgram(), {"fail"}, {}, {}});
    ASSERT_TRUE(status.isOk()) << status.error();
    EXPECT_EQ(status.value(), 3);
    EXPECT_FALSE(runSilently({childProgram().parent_path() / "missing.exe", {}, {}, {}}).isOk());
}

namespace {

// The engine's stand-in, running with a child of its own: its run, and that child's id.
struct Family {
    // A future from std::async waits in its destructor for the run to end, so the groups must be
    // declared before the Family and outlive it.
    std::future<Result<PipedRun>> run;
    unsigned long grandchild = 0;
};

// runPiped blocks until the child ends, so it gets a thread of its own. The grandchild's id comes
// back through a file, as the child is the one that starts it.
Family startFamily(ChildGroups& groups, const fs::path& folder) {
    const fs::path pidFile = folder / "grandchild.pid";
    Family family;
    family.run = std::async(std::launch::async, [&groups, pidFile] {
        return runPiped({childProgram(), {"grandchild", utf8Of(pidFile)}, {}, {}}, groups,
                        [](std::string_view) { return true; });
    });
    // Waits up to 200 times 50 ms, ten seconds in all. A file not yet there reads as empty text,
    // and the id stays 0 if it never appears, which callers must check.
    for (int i = 0; i < 200 && family.grandchild == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string text = readFile(pidFile);
        if (!text.empty()) family.grandchild = std::stoul(text);
    }
    return family;
}

// Whether the run ended with a failing status and took the grandchild with it.
void expectAllEnded(Family& family) {
    // The time limit turns a run that was never ended into a failure instead of a hang in get(). A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(family.run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto ended = family.run.get();
    ASSERT_TRUE(ended.isOk()) << ended.error();
    EXPECT_NE(ended.value().status, 0);
    // The grandchild may still count as running for a moment after its parent's run has returned,
    // so it gets up to two seconds.
    for (int i = 0; i < 100 && processIsRunning(family.grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(processIsRunning(family.grandchild));
}

}  // namespace

TEST(WindowsProcess, EndingTheAppEndsTheEngineAndEveryChildItStarted) {
    WinTempFolder root;
    ChildGroups groups;
    Family family = startFamily(groups, root.path());
    ASSERT_NE(family.grandchild, 0u) << "the child did not start its own child";
    // Without this the test could pass with a grandchild that had already ended on its own.
    ASSERT_TRUE(processIsRunning(family.grandchild));

    groups.endAll(std::chrono::seconds(10));
    expectAllEnded(family);

    // Once ending, nothing new starts.
    auto refused =
        runPiped({childProgram(), {"args"}, {}, {}}, groups, [](std::string_view) { return true; });
    // endAll is final for these groups: a later run is turned down with kAppEnding, while
    // stopRunning in the next test leaves them usable.
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.error(), kAppEnding);
}

TEST(WindowsProcess, StoppingTheRunningEnginesLetsTheNextOneStart) {
    WinTempFolder root;
    ChildGroups groups;
    Family family = startFamily(groups, root.path());
    ASSERT_NE(family.grandchild, 0u) << "the child did not start its own child";

    groups.stopRunning(std::chrono::seconds(10));
    expectAllEnded(family);
    // The groups count their stops, and one call with a family running adds one.
    EXPECT_EQ(groups.stops(), 1u);
    // The same groups are used again on purpose, since new ones would not show that a stop is
    // temporary.
    auto next = runPiped({childProgram(), {"args", "again"}, {}, {}}, groups,
                         [](std::string_view) { return true; });
    ASSERT_TRUE(next.isOk()) << next.error();
    EXPECT_EQ(next.value().status, 0);
}

TEST(WindowsProcess, ProcessIdsTellRunningFromGone) {
    EXPECT_TRUE(processIsRunning(currentProcessId()));
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it needs a buffer that can change. The
    // program's path is quoted because it may hold blanks.
    std::wstring line = L"\"" + childProgram().wstring() + L"\" args";
    ASSERT_TRUE(CreateProcessW(childProgram().c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    // The process object lasts as long as a handle to it is open, even after the program has
    // ended. The test therefore waits for the end and closes both handles before asking about the
    // id.
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_FALSE(processIsRunning(info.dwProcessId));
}

TEST(WindowsToolSearch, GitIsFoundThroughTheSearchListAndNeverInARelativeFolder) {
    WinTempFolder root;
    const fs::path local = root.path() / pathFromUtf8(kWideName);
    const fs::path gitFolder = local / "Programs" / "Git" / "cmd";
    // An empty file will do, because the search only looks for it and never runs it.
    writeFile(gitFolder / "git.exe", "");
    fs::create_directories(root.path() / "bin" / "git.exe");  // a folder of that name is no program
    // A decoy in the current folder, which the empty entries and the "." in the list below would
    // find if relative entries were followed.
    writeFile(fs::current_path() / "git.exe", "");
    const std::string hostPath = utf8Of(root.path() / "bin") + ";;.;relative";

    // The right folder is not in the host's PATH: it lies under the local folder passed here, in
    // Programs\Git\cmd, so the list itself must add it.
    auto list = runner::toolSearchList(hostPath, utf8Of(local), runner::kWindowsRules);
    auto folders = runner::splitPaths(list, runner::kWindowsRules);
    auto found = findProgram("git", folders);
    // Removed before the first ASSERT, which would leave the test early and the decoy behind in
    // the current folder.
    fs::remove(fs::current_path() / "git.exe");
    ASSERT_TRUE(found.has_value()) << list;
    EXPECT_EQ(*found, gitFolder / "git.exe");
    // On Windows a path with a leading backslash but no drive depends on the current drive, so it
    // counts as relative.
    EXPECT_EQ(findProgram("git", {".", "relative", "\\rooted-without-drive"}), std::nullopt);
}
