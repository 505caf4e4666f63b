#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::runner {

// Scratch folders are hidden folders of the store: no accepted key begins with ".".
inline constexpr std::string_view kScratchPrefix = ".measuring-";

// A new, empty scratch folder for a measurement taken at `at`. Its name also carries this
// process's id and, when needed, a count, so two measurements never share one, even when they
// start in the same millisecond or in two copies of the app.
Result<std::filesystem::path> makeScratchFolder(const std::filesystem::path& storeFolder,
                                                std::uint64_t at);

// Removes the scratch folders no running copy of the app is using: those a crash or a failed
// keep left behind.
void removeStaleScratchFolders(const std::filesystem::path& storeFolder);

// The folder name a repository is kept under: its key, or a safe stand-in where the key would
// be empty, hidden or the store's own file "last".
std::string keepKey(std::string_view repo);

}  // namespace tessaly::runner
