// The runner's pure rules: the tool search list, line relaying, failure sentences and keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
        // Unicode spaces count as blanks too: no-break, thin, ideographic.
        {"\xC2\xA0[3/5]\xE2\x80\x89"
         "commits\xE3\x80\x80"
         "12/40\xC2\xA0",
         "[3/5] commits 12/40"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(relayedLine(line), expected) << line;
}

#ifdef TESSALY_PROGRESS_SAMPLES
// One line of each form the engine prints, shared with the engine's, the server's and the page's
// tests: every one of them reaches the page as the engine wrote it.
TEST(Relay, SendsEveryFormOfLineTheEnginePrints) {
    std::ifstream file(TESSALY_PROGRESS_SAMPLES);
    ASSERT_TRUE(file) << TESSALY_PROGRESS_SAMPLES;
    const auto samples = nlohmann::json::parse(file).at("lines");
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        const auto line = sample.at("line").get<std::string>();
        EXPECT_EQ(relayedLine(line), line);
        EXPECT_EQ(relayedLine("  " + line + "\r"), line);
    }
}
#endif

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
        {"fatal: could not read Username for 'https://github.com'", signInMessage("github.com")},
        {"remote: Repository not found.\nfatal: Authentication failed",
         signInMessage("github.com")},
        {"remote: Repository not found.",
         "The measurement stopped. The last thing it said: remote: Repository not found."},
        {"fatal: repository 'https://x/y/' not found",
         "Git found no repository at that address. Check it."},
        {"fatal: unable to access 'https://x/': Could not resolve host: x", unreachable},
        {"tessaly: /tmp/a is not a git repository", "That folder is not a git repository."},
        {"Traceback\n  boom  \n\n   \n", "The measurement stopped. The last thing it said: boom"},
        {" \n\t\n", "The measurement stopped without saying why."},
        {"", "The measurement stopped without saying why."},
        // git's reason comes before the lines that only say what failed because of it.
        {"ssh: connect to host 10.0.0.9 port 22: Connection refused\r\n"
         "fatal: Could not read from remote repository.\n\n"
         "Please make sure you have the correct access rights\nand the repository exists.\n"
         "tessaly: could not clone git@10.0.0.9:a/b.git\n",
         "The measurement stopped. Git said: ssh: connect to host 10.0.0.9 port 22: Connection "
         "refused"},
        {"error: RPC failed; curl 92 HTTP/2 stream 5 was not closed cleanly\n"
         "fatal: early EOF\nfatal: index-pack failed\ntessaly: could not clone https://x/y\n",
         "The measurement stopped. Git said: error: RPC failed; curl 92 HTTP/2 stream 5 was not "
         "closed cleanly"},
        {"fatal: the remote end hung up unexpectedly\ntessaly: could not clone https://x/y",
         "The measurement stopped. The last thing it said: tessaly: could not clone https://x/y"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(failureMessage(error, "github.com"), expected) << error;
    }
    EXPECT_EQ(failureMessage(std::string(300, 'x'), ""),
              "The measurement stopped. The last thing it said: " + std::string(240, 'x'));
    EXPECT_NE(gitMissingMessage().find("git-scm.com"), std::string::npos);
}

TEST(FailureMessage, TheSignInSentenceNamesTheHostOfTheAddress) {
    const std::string login = "fatal: Authentication failed for 'http://127.0.0.1:9418/a/b'";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"github.com", "GitHub did not let git in."},
        {"127.0.0.1:9418", "127.0.0.1:9418 did not let git in."},
        {"gitlab.example.org", "gitlab.example.org did not let git in."},
        {"", "The server did not let git in."},
    };
    for (const auto& [host, opening] : cases) {
        auto message = failureMessage(login, host);
        EXPECT_TRUE(message.starts_with(opening)) << message;
        EXPECT_EQ(message.find("GitHub") != std::string::npos, host == "github.com") << message;
    }
}

TEST(Target, TellsCloneAddressesFromFolders) {
    EXPECT_TRUE(isCloneAddress("git@github.com:a/b.git"));
    EXPECT_TRUE(isCloneAddress("http://127.0.0.1/x"));
    EXPECT_FALSE(isCloneAddress("HTTPS://github.com/a/b"));
    EXPECT_EQ(locate("").error(), "Type a clone address, or choose a folder.");
    EXPECT_EQ(locate("HTTPS://github.com/a/b").error(),
              "There is no folder HTTPS://github.com/a/b.");
    auto address = locate("https://me:secret@github.com/a/b");
    ASSERT_TRUE(address.isOk());
    EXPECT_EQ(address.value().engineTarget, "https://me:secret@github.com/a/b");
    EXPECT_EQ(address.value().source, "https://github.com/a/b");
    // A bare repository's folder holds what a .git folder would.
    const auto bare = std::filesystem::temp_directory_path() / "tessaly-target-bare.git";
    std::filesystem::create_directories(bare / "objects");
    std::filesystem::create_directories(bare / "refs");
    EXPECT_FALSE(locate(bare.string()).isOk());
    std::ofstream(bare / "HEAD") << "ref: refs/heads/main\n";
    ASSERT_TRUE(locate(bare.string()).isOk());
    EXPECT_EQ(locate(bare.string()).value().engineTarget,
              std::filesystem::weakly_canonical(bare).string());
    std::filesystem::remove_all(bare);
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
