/*
 * Checks how the host's command line is read, as two tables run through readArguments: lines that
 * must be accepted with a given action and hooks, and lines that must be refused with an exact
 * sentence. The second argument says whether the build honours the test hooks, so the same words
 * can be tried for both kinds of build.
 */
#include "startup/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaly::startup::Action;
using tessaly::startup::readArguments;

TEST(Arguments, TellWhatToDoAndWhichHooksThisBuildHonours) {
    struct Case {
        std::vector<std::string_view> words;
        bool testHooks;
        Action action;
        bool automation;
        bool reportLoad;
    };
    // Hooks count only when a window opens: next to --version, --report-load is accepted but reads
    // as false.
    const Case cases[] = {
        {{}, true, Action::OpenWindow, false, false},
        {{"--report-load", "--automation"}, true, Action::OpenWindow, true, true},
        // A release build starts as usual but lets no WebDriver in.
        {{"--automation"}, false, Action::OpenWindow, false, false},
        {{"--report-load", "--version"}, true, Action::PrintVersion, false, false},
        {{"-h"}, true, Action::PrintHelp, false, false},
        // Asking for help while writing an export command gets the help, not a refusal.
        {{"--export-video", "fd.json", "--help"}, true, Action::PrintHelp, false, false},
        {{"--export-video", "fd.json", "--out", "fd.webm"},
         true,
         Action::ExportVideo,
         false,
         false},
    };
    for (const Case& c : cases) {
        // The words joined again, to name the failing row in the message.
        std::string line;
        for (auto word : c.words) line += std::string(word) + " ";
        auto read = readArguments(c.words, c.testHooks);
        // Asserted, not expected, because the lines below read a value that a refusal does not
        // have.
        ASSERT_TRUE(read.isOk()) << line << read.error();
        EXPECT_EQ(read.value().action, c.action) << line;
        EXPECT_EQ(read.value().automation, c.automation) << line;
        EXPECT_EQ(read.value().reportLoad, c.reportLoad) << line;
    }
    // The table compares no export fields, so the values of an export command are checked here.
    auto job =
        readArguments({"--export-video", "fd.json", "--out", "fd.webm", "--fps", "60"}, true);
    EXPECT_EQ(job.value().exportJob.document, "fd.json");
    EXPECT_EQ(job.value().exportJob.out, "fd.webm");
    EXPECT_EQ(job.value().exportJob.fps, 60u);
}

TEST(Arguments, RefuseWhatTheyDoNotKnowWithASentence) {
    struct Case {
        std::vector<std::string_view> words;
        std::string sentence;
    };
    // An option must match as a whole: a misspelling, a form with "=1" and a bare file name are
    // refused alike. --report-load is refused beside an export although the hooks are on, so it is
    // the combination that rules it out.
    const Case cases[] = {
        {{"--report-lod"}, "There is no option --report-lod: see --help."},
        {{"--report-load=1"}, "There is no option --report-load=1: see --help."},
        {{"fd.json"}, "There is no option fd.json: see --help."},
        {{"--report-load", "--export-video", "fd.json", "--out", "fd.webm"},
         "There is no option --report-load: see --help."},
        {{"--export-video", "fd.json"}, "--out needs the video file to write."},
    };
    for (const Case& c : cases) {
        auto read = readArguments(c.words, true);
        ASSERT_FALSE(read.isOk()) << c.sentence;
        EXPECT_EQ(read.error(), c.sentence);
    }
}
