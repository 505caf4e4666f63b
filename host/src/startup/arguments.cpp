/*
 * Turns the words after the program's name into one Arguments value, or into a sentence of
 * refusal. The checks run in order of precedence, and the first that applies settles the action
 * and returns. Only when none does are the words read one by one as flags for opening the window.
 */
#include "startup/arguments.hpp"

#include <algorithm>
#include <string>

namespace tessaly::startup {

namespace {

bool has(const std::vector<std::string_view>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

Result<Arguments> readArguments(const std::vector<std::string_view>& words, bool testHooks) {
    Arguments arguments;
    if (has(words, "--version")) {
        arguments.action = Action::PrintVersion;
        return Result<Arguments>::ok(arguments);
    }
    if (has(words, "--help") || has(words, "-h")) {
        arguments.action = Action::PrintHelp;
        return Result<Arguments>::ok(arguments);
    }
    // Must come before the loop below, which refuses every word except its own two flags.
    if (video_export::asksForExport(words)) {
        auto job = video_export::readExportArguments(words);
        if (!job.isOk()) return Result<Arguments>::fail(job.error());
        arguments.action = Action::ExportVideo;
        arguments.exportJob = std::move(job.value());
        return Result<Arguments>::ok(arguments);
    }
    // With no words at all the loop does nothing and the default action, OpenWindow, stands.
    for (std::string_view word : words) {
        if (word == "--automation") {
            arguments.automation = testHooks;
        } else if (word == "--report-load") {
            arguments.reportLoad = true;
        } else {
            return Result<Arguments>::fail("There is no option " + std::string(word) +
                                           ": see --help.");
        }
    }
    return Result<Arguments>::ok(arguments);
}

}  // namespace tessaly::startup
