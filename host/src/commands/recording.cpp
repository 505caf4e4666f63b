#include "commands/recording.hpp"

namespace tessaly::commands {

std::vector<bridge::Command> recordingCommands(recording::Recordings& recordings,
                                               platform::Dialogs& dialogs) {
    using bridge::ArgType;
    using bridge::Arguments;
    using bridge::Thread;
    return {
        {"record_start",
         {},
         Thread::Worker,
         [&recordings](const Arguments&) { return recordings.start(); }},
        {"record_stop",
         {{"session", ArgType::Text}, {"name", ArgType::Text}},
         Thread::Dialog,
         [&recordings, &dialogs](const Arguments& args) {
             return recordings.stop(args.text("session"), args.text("name"), dialogs);
         }},
    };
}

}  // namespace tessaly::commands
