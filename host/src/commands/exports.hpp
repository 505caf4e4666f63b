#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"
#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace tessaly::commands {

// The largest file a page may hand over to be saved: a PNG of a large stage in Base64, with room.
inline constexpr std::size_t kLargestExport = 64u << 20;

// Saves what the page made (a table as CSV text, the scene as a PNG in Base64) where the user
// chooses in the save dialog: the path, null when the dialog was cancelled, or a sentence.
Result<bridge::Json> saveExport(std::string_view kind, std::string_view name, std::string_view data,
                                platform::Dialogs& dialogs);

// The name the dialog offers: the page's when it is a plain file name with the kind's
// extension, else "tessaly.{extension}".
std::string offeredExportName(std::string_view name, std::string_view extension);

// `save_export` (`kind` "csv" or "png", `name`, `data`).
std::vector<bridge::Command> exportCommands(platform::Dialogs& dialogs);

}  // namespace tessaly::commands
