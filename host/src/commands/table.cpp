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

// Commands whose feature this build does not carry yet still answer, so a page can show why.
bridge::Handler unavailable(std::string sentence) {
    return
        [sentence = std::move(sentence)](const Arguments&) { return Result<Json>::fail(sentence); };
}

}  // namespace

std::vector<Command> hostCommands(store::Store& store, platform::Dialogs& dialogs,
                                  LinkOpener opener) {
    const std::string noMeasuring = "Measuring is not available in this build.";
    const std::string noUpdates = "Updating is not available in this build.";
    return {
        {"measure",
         {{"target", ArgType::Text}, {"stages", ArgType::Channel}},
         Thread::Worker,
         unavailable(noMeasuring)},
        {"pick_folder", {}, Thread::Worker, unavailable(noMeasuring)},
        {"measurements",
         {},
         Thread::Main,
         [&store](const Arguments&) { return store.measurements(); }},
        {"open_measurement",
         {{"key", ArgType::Text}},
         Thread::Main,
         [&store](const Arguments& args) { return store.openMeasurement(args.text("key")); }},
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
         Thread::Worker,
         [&store, &dialogs](const Arguments&) { return store.saveMeasurement(dialogs); }},
        {"code_file",
         {{"unit", ArgType::UInt32}},
         Thread::Main,
         [&store](const Arguments& args) { return store.codeFile(args.unsigned32("unit")); }},
        {"open_link",
         {{"url", ArgType::Text}},
         Thread::Main,
         [opener = std::move(opener)](const Arguments& args) {
             return openLink(args.text("url"), opener);
         }},
        {"update_state", {}, Thread::Worker, unavailable(noUpdates)},
        {"update_recheck", {}, Thread::Worker, unavailable(noUpdates)},
        {"update_install", {}, Thread::Worker, unavailable(noUpdates)},
    };
}

}  // namespace tessaly::commands
