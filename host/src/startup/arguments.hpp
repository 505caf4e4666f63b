#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "export/export_job.hpp"

namespace tessaly::startup {

// What the executable was started to do.
enum class Action { OpenWindow, PrintVersion, PrintHelp, ExportVideo };

struct Arguments {
    Action action = Action::OpenWindow;
    bool automation = false;  // let a WebDriver drive the window (end-to-end tests)
    bool reportLoad = false;  // print the time to the first finished page load (benchmarks)
    video_export::ExportJob exportJob;  // what --export-video asks for
};

// The command line's words after the program's name, or the sentence that says what is wrong
// with them. `--version` and `--help` win over anything else; only a build with `testHooks`
// honours `--automation`, which any other build accepts and ignores.
Result<Arguments> readArguments(const std::vector<std::string_view>& words, bool testHooks);

}  // namespace tessaly::startup
