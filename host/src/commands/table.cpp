/*
 * Builds the table of commands a page may call, each with a name, its parameters, a thread and a
 * handler that forwards to the store, the runner, the updater, the dialogs or the link opener. A
 * handler either returns its result or, with nullptr in that place, takes a Reply and answers
 * through it. The groups are built separately and hostCommands joins them into one vector.
 */
#include "commands/table.hpp"

#include <string>
#include <utility>

namespace tessaly::commands {

namespace {

using bridge::ArgType;
using bridge::Arguments;
using bridge::Command;
using bridge::Json;
using bridge::Thread;

std::vector<Command> updateCommands(update::Updater& updater, Restart restart) {
    return {
        {"update_state",
         {},
         Thread::Worker,
         nullptr,
         [&updater](const Arguments&, bridge::Reply reply) {
             // The reply is copied into the callback, so it stays usable if the updater calls back
             // after this handler has returned.
             updater.describe([reply](Json state) { reply(Result<Json>::ok(std::move(state))); });
         }},
        {"update_recheck",
         {},
         Thread::Worker,
         nullptr,
         [&updater](const Arguments&, bridge::Reply reply) {
             updater.recheck([reply] { reply(Result<Json>::ok(nullptr)); });
         }},
        // On success the app restarts, so the page's call is never answered.
        {"update_install",
         {},
         Thread::Worker,
         nullptr,
         [&updater, restart = std::move(restart)](const Arguments&, bridge::Reply reply) {
             // Both callables are copied into the callback, which must not lean on the handler's
             // locals. A success carries the path that restart needs; a failure skips the restart
             // and sends its sentence to the page.
             updater.install([reply, restart](Result<std::filesystem::path> installed) {
                 if (installed.isOk()) {
                     restart(installed.value());
                 } else {
                     reply(Result<Json>::fail(installed.error()));
                 }
             });
         }},
    };
}

// Measuring a repository and choosing its folder.
std::vector<Command> measureCommands(const runner::RunnerContext& runner,
                                     platform::Dialogs& dialogs) {
    return {
        {"measure",
         {{"target", ArgType::Text}, {"stages", ArgType::Channel}},
         Thread::Worker,
         nullptr,
         [&runner](const Arguments& args, bridge::Reply reply) {
             // The channel is taken out of args here and owned by the line callback, since args is
             // a reference that may be gone when a later line arrives. The reply is moved on, so
             // answering the page becomes the duty of measure.
             runner::measure(
                 runner, args.text("target"),
                 [stages = args.channel("stages")](const std::string& line) { stages.send(line); },
                 std::move(reply));
         }},
        {"measure_cancel",
         {},
         Thread::Worker,
         [&runner](const Arguments&) { return runner::cancelMeasuring(runner.children); }},
        {"pick_folder",
         {},
         Thread::Dialog,
         [&dialogs](const Arguments&) { return runner::pickFolder(dialogs); }},
    };
}

// The kept measurements and the open one's code histories.
std::vector<Command> storeCommands(store::Store& store, platform::Dialogs& dialogs) {
    // The same store serves handlers on the main, worker and dialog threads, so a change to its
    // state has to allow for calls from different threads.
    return {
        {"measurements",
         {},
         Thread::Main,
         [&store](const Arguments&) { return store.measurements(); }},
        // A kept document can be large: read off the main thread so the window keeps drawing.
        {"open_measurement",
         {{"key", ArgType::Text}},
         Thread::Worker,
         [&store](const Arguments& args) { return store.openMeasurement(args.text("key")); }},
        {"read_measurement",
         {{"key", ArgType::Text}},
         Thread::Worker,
         [&store](const Arguments& args) { return store.readMeasurement(args.text("key")); }},
        {"remove_measurement",
         {{"key", ArgType::Text}},
         Thread::Main,
         [&store](const Arguments& args) { return store.removeMeasurement(args.text("key")); }},
        {"last_measurement",
         {},
         Thread::Main,
         [&store](const Arguments&) { return store.lastMeasurement(); }},
        {"save_measurement",
         {},
         Thread::Dialog,
         [&store, &dialogs](const Arguments&) { return store.saveMeasurement(dialogs); }},
        {"code_file",
         {{"unit", ArgType::UInt32}},
         Thread::Worker,
         [&store](const Arguments& args) { return store.codeFile(args.unsigned32("unit")); }},
    };
}

}  // namespace

// store, runner, dialogs and updater are captured by reference and must outlive the returned
// commands; opener and restart are moved into the handlers that use them.
std::vector<Command> hostCommands(store::Store& store, const runner::RunnerContext& runner,
                                  platform::Dialogs& dialogs, LinkOpener opener,
                                  update::Updater& updater, Restart restart) {
    std::vector<Command> commands = measureCommands(runner, dialogs);
    auto add = [&commands](std::vector<Command> more) {
        // more is the lambda's own vector, so its commands can be moved out rather than copied
        // with their handlers.
        for (Command& command : more) commands.push_back(std::move(command));
    };
    add(storeCommands(store, dialogs));
    commands.push_back({"open_link",
                        {{"url", ArgType::Text}},
                        Thread::Main,
                        [opener = std::move(opener)](const Arguments& args) {
                            return openLink(args.text("url"), opener);
                        }});
    add(updateCommands(updater, std::move(restart)));
    return commands;
}

}  // namespace tessaly::commands
