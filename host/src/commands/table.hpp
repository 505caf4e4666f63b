#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "bridge/command.hpp"
#include "commands/open_link.hpp"
#include "platform/dialogs.hpp"
#include "runner/measure.hpp"
#include "store/store.hpp"
#include "update/updater.hpp"

namespace tessaly::commands {

// Ends the app and starts the given executable in its place.
using Restart = std::function<void(const std::filesystem::path& executable)>;

// The twelve commands a page may call, with their parameters and the thread each runs on.
std::vector<bridge::Command> hostCommands(store::Store& store, const runner::RunnerContext& runner,
                                          platform::Dialogs& dialogs, LinkOpener openLink,
                                          update::Updater& updater, Restart restart);

}  // namespace tessaly::commands
