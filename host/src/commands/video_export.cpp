/*
 * Answers an export page's three commands from one ExportHooks: the job is handed out as a copy,
 * while progress and the end go to the hooks' callbacks.
 */
#include "commands/video_export.hpp"

namespace tessaly::commands {

// The handlers keep a reference to hooks, so it must outlive the returned commands.
std::vector<bridge::Command> videoExportCommands(const ExportHooks& hooks) {
    using bridge::ArgType;
    using bridge::Arguments;
    using bridge::Thread;
    using Json = nlohmann::json;
    return {
        {"export_job",
         {},
         Thread::Worker,
         [&hooks](const Arguments&) { return Result<Json>::ok(hooks.job); }},
        {"export_report",
         {{"line", ArgType::Text}},
         Thread::Main,
         [&hooks](const Arguments& args) {
             hooks.report(args.text("line"));
             return Result<Json>::ok(nullptr);
         }},
        {"export_finished",
         {{"message", ArgType::Text}, {"failed", ArgType::UInt32}},
         Thread::Main,
         [&hooks](const Arguments& args) {
             // Any number but 0 counts as failed.
             hooks.finished(args.text("message"), args.unsigned32("failed") != 0);
             return Result<Json>::ok(nullptr);
         }},
    };
}

}  // namespace tessaly::commands
