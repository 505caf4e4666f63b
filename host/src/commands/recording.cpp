/*
 * Turns a page's recording calls into calls on one shared Recordings object. A session begins with
 * record_start or record_export, and the format and rate are checked before the latter starts one.
 * It ends with record_stop or record_drop, which name it by its id.
 */
#include "commands/recording.hpp"

#include <cstdint>

namespace tessaly::commands {

namespace {
constexpr std::uint32_t kFastestFrameRate = 120;
}  // namespace

std::vector<bridge::Command> recordingCommands(recording::Recordings& recordings,
                                               platform::Dialogs& dialogs) {
    using bridge::ArgType;
    using bridge::Arguments;
    using bridge::Thread;
    // The handlers hold recordings and dialogs by reference, so both must outlive the returned
    // commands.
    return {
        {"record_start",
         {},
         Thread::Worker,
         [&recordings](const Arguments&) { return recordings.start(); }},
        {"record_export",
         {{"format", ArgType::Text}, {"fps", ArgType::UInt32}},
         Thread::Worker,
         [&recordings](const Arguments& args) {
             // The dot turns the bare word into a file ending, so "webm" is looked up as ".webm".
             auto format = platform::formatOfName("." + args.text("format"));
             auto fps = args.unsigned32("fps");
             if (!format)
                 return Result<recording::Json>::fail("Videos are written as webm or mp4 files.");
             // Zero would leave a frame without a duration; 120 passes and 121 is refused.
             if (fps == 0 || fps > kFastestFrameRate) {
                 return Result<recording::Json>::fail("A video has 1 to 120 frames a second.");
             }
             return recordings.start({*format, fps});
         }},
        {"record_drop",
         {{"session", ArgType::Text}},
         Thread::Worker,
         [&recordings](const Arguments& args) {
             recordings.drop(args.text("session"));
             return Result<recording::Json>::ok(nullptr);
         }},
        {"record_stop",
         {{"session", ArgType::Text}, {"name", ArgType::Text}},
         Thread::Dialog,
         [&recordings, &dialogs](const Arguments& args) {
             return recordings.stop(args.text("session"), args.text("name"), dialogs);
         }},
    };
}

}  // namespace tessaly::commands
