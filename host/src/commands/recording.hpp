#pragma once

#include <vector>

#include "bridge/command.hpp"
#include "platform/dialogs.hpp"
#include "recording/recordings.hpp"

namespace tessaly::commands {

// The commands of recording inside the host: `record_start` answers the session's id;
// `record_export` (`format` "webm" or "mp4", `fps`) that of a constant-rate video whose frames
// carry their own times; `record_drop` (`session`) ends one without a file; `record_stop`
// (`session`, `name`) finishes the file and offers it through the save dialog.
std::vector<bridge::Command> recordingCommands(recording::Recordings& recordings,
                                               platform::Dialogs& dialogs);

}  // namespace tessaly::commands
