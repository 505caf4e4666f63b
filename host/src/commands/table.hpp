#pragma once

#include <vector>

#include "bridge/command.hpp"
#include "commands/open_link.hpp"
#include "platform/dialogs.hpp"
#include "store/store.hpp"

namespace tessaly::commands {

// The twelve commands a page may call, with their parameters and the thread each runs on.
std::vector<bridge::Command> hostCommands(store::Store& store, platform::Dialogs& dialogs,
                                          LinkOpener openLink);

}  // namespace tessaly::commands
