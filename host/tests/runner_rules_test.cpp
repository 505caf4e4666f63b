// The runner's pure rules: the tool search list, line relaying, failure sentences and keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runner/failure.hpp"
#include "runner/relay.hpp"
#include "runner/scratch.hpp"
#include "runner/search_path.hpp"
#include "runner/target.hpp"

using namespace tessaly::runner;

namespace {

struct SearchCase {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> localAppData;
    std::string expected;
};

}  // namespace

TEST(ToolSearchList, OnLinuxIsThePathWithoutWindowsFoldersOrEmptyEntries) {
    const std::vector<SearchCase> cases = {
        {"plain", "/usr/local/bin:/usr/bin", std::nullopt, "/usr/local/bin:/usr/bin"},
        {"empty entries would mean the working folder", ":/usr/bin::/bin:", "C:\\Users\\a\\AppData",
         "/usr/bin:/bin"},
        {"no PATH at all", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolSearchList(c.path, c.localAppData, kLinuxRules), c.expected) << c.name;
    }
}

TEST(ToolSearchList, OnWindowsAddsGitsFoldersOnceAndQuotesSeparators) {
    const std::string gitCmd = "C:\\Program Files\\Git\\cmd";
    const std::string gitX86 = "C:\\Program Files (x86)\\Git\\cmd";
    const std::vector<SearchCase> cases = {
        {"both folders added, no LOCALAPPDATA", "C:\\Windows", std::nullopt,
         "C:\\Windows;" + gitCmd + ";" + gitX86},
        {"LOCALAPPDATA's git folder last", "C:\\Windows", "C:\\Users\\a\\AppData\\Local",
         "C:\\Windows;" + gitCmd + ";" + gitX86 +
             ";C:\\Users\\a\\AppData\\Local\\Programs\\Git\\cmd"},
        {"a folder already there, written with a trailing slash, is not added again",
         gitCmd + "\\;C:\\Windows", std::nullopt, gitCmd + "\\;C:\\Windows;" + gitX86},
        {"the comparison is case-sensitive", "c:\\program files\\git\\cmd", std::nullopt,
         "c:\\program files\\git\\cmd;" + gitCmd + ";" + gitX86},
        {"a quoted entry keeps its separator and is quoted again", "\"C:\\a;b\";C:\\c",
         std::nullopt, "\"C:\\a;b\";C:\\c;" + gitCmd + ";" + gitX86},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolSearchList(c.path, c.localAppData, kWindowsRules), c.expected) << c.name;
    }
}

TEST(ToolSearchList, CannotBeJoinedWhenAnEntryHoldsADoubleQuote) {
    EXPECT_EQ(joinPaths({"C:\\a\"b", "C:\\c"}, kWindowsRules), std::nullopt);
    EXPECT_EQ(joinPaths({"/a:b"}, kLinuxRules), std::nullopt);
    // A lone quote opens a stretch that never closes: its entry keeps the rest of the text.
    EXPECT_EQ(splitPaths("C:\\a;\"C:\\b;C:\\c", kWindowsRules),
              (std::vector<std::string>{"C:\\a", "C:\\b;C:\\c"}));
}

TEST(Relay, CollapsesBlankRunsAndSendsOnlyStepAndCloneLines) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"[2/5]   commits \t  40/172   ", "[2/5] commits 40/172"},
        {"   [repository] sharkdp/fd", "[repository] sharkdp/fd"},
        {"cloning 45%", "cloning 45%"},
        {"Cloning into bare repository", std::nullopt},
        {"reading the history", std::nullopt},
        {"", std::nullopt},
        {"      ", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(relayedLine(line), expected) << line;
}

TEST(Relay, CutsLinesAcrossPiecesAndStopsAtTheFirstLineThatIsNotUtf8) {
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(splitter.feed("[1/5] fil"));
    EXPECT_TRUE(splitter.feed("es 1/2\r\n[2/5] é\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"[1/5] files 1/2", "[2/5] é"}));
    EXPECT_FALSE(splitter.feed("bad \xC3(\nnever read\n"));
    EXPECT_FALSE(splitter.feed("[3/5] more\n"));
    splitter.finish();
    EXPECT_EQ(lines.size(), 2u);

    std::vector<std::string> tail;
    LineSplitter unterminated([&tail](std::string_view line) { tail.emplace_back(line); });
    unterminated.feed("[done] last line without an end");
    unterminated.finish();
    EXPECT_EQ(tail, (std::vector<std::string>{"[done] last line without an end"}));
}

TEST(Relay, TellsValidUtf8FromOverlongsSurrogatesAndCutSequences) {
    EXPECT_TRUE(isValidUtf8("plain, é, 漢, 🙂"));
    for (const char* bad :
         {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\xBC", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

TEST(FailureMessage, ChoosesTheFirstMatchingSentence) {
    const std::string unreachable =
        "This computer could not reach that address. Check the address and the connection.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fatal: could not read Username for 'https://github.com'", signInMessage()},
        {"remote: Repository not found.\nfatal: Authentication failed", signInMessage()},
        {"remote: Repository not found.",
         "The measurement stopped. The last thing it said: remote: Repository not found."},
        {"fatal: repository 'https://x/y/' not found",
         "Git found no repository at that address. Check it."},
        {"fatal: unable to access 'https://x/': Could not resolve host: x", unreachable},
        {"tessaly: /tmp/a is not a git repository", "That folder is not a git repository."},
        {"Traceback\n  boom  \n\n   \n", "The measurement stopped. The last thing it said: boom"},
        {" \n\t\n", "The measurement stopped without saying why."},
        {"", "The measurement stopped without saying why."},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(failureMessage(error), expected) << error;
    EXPECT_EQ(failureMessage(std::string(300, 'x')),
              "The measurement stopped. The last thing it said: " + std::string(240, 'x'));
    EXPECT_NE(gitMissingMessage().find("git-scm.com"), std::string::npos);
}

TEST(Target, TellsCloneAddressesFromFoldersAndChecksTheFolder) {
    EXPECT_TRUE(isCloneAddress("git@github.com:a/b.git"));
    EXPECT_TRUE(isCloneAddress("http://127.0.0.1/x"));
    EXPECT_FALSE(isCloneAddress("HTTPS://github.com/a/b"));
    EXPECT_EQ(targetProblem(""), "Type a clone address, or choose a folder.");
    EXPECT_EQ(targetProblem("HTTPS://github.com/a/b"),
              "HTTPS://github.com/a/b is not a git repository: it has no .git folder.");
    EXPECT_EQ(targetProblem("https://github.com/a/b"), std::nullopt);
    // A bare repository's folder holds what a .git folder would.
    const auto bare = std::filesystem::temp_directory_path() / "tessaly-target-bare.git";
    std::filesystem::create_directories(bare / "objects");
    std::filesystem::create_directories(bare / "refs");
    EXPECT_NE(targetProblem(bare.string()), std::nullopt);
    std::ofstream(bare / "HEAD") << "ref: refs/heads/main\n";
    EXPECT_EQ(targetProblem(bare.string()), std::nullopt);
    std::filesystem::remove_all(bare);
    EXPECT_EQ(trimmed(" \t a b \n"), "a b");
}

TEST(KeepKey, GivesEveryRepositoryAKeyTheStoreAccepts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sharkdp/fd", "sharkdp_fd"},
        {"", "repository"},
        {".hidden", "_.hidden"},
        {"..", "_.."},
        {"last", "_last"},
        {".measuring-1", "_.measuring-1"},
    };
    for (const auto& [repo, key] : cases) EXPECT_EQ(keepKey(repo), key) << repo;
}
