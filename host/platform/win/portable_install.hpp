#pragma once

// The steps of installing an update on Windows, each on its own so that it can be tested.
//
// The portable install keeps each version in a folder of its own and names the one in use in
// the file `current`:
//
//   {root}\versions\{version}\tessaly.exe   (python\ and engine\ beside it)
//   {root}\current                          the version's text, nothing else
//
// An update is unpacked beside the running version, and `current` is replaced by a new file
// moved over it, one rename on NTFS: a start sees the old version or the new one, never half
// of either. A package that is an .msi is handed to the system's installer instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessaly::platform::win {

inline constexpr std::string_view kProgramName = "tessaly.exe";

// The root of the portable install whose version folder holds `executable`, when it is one.
std::optional<std::filesystem::path> portableRoot(const std::filesystem::path& executable);

// The version `current` names, when it names one that is installed.
std::optional<std::string> currentVersion(const std::filesystem::path& root);

// Moves the unpacked folder (holding tessaly.exe) to versions\{version}: the new program.
Result<std::filesystem::path> placeVersion(const std::filesystem::path& root,
                                           const std::string& version,
                                           const std::filesystem::path& unpacked,
                                           const std::filesystem::path& running);

// Points `current` at the version, in one step. The error text, or nothing.
std::optional<std::string> switchCurrent(const std::filesystem::path& root,
                                         const std::string& version);

// True when the bytes are an .msi (a compound document) rather than a zip archive.
bool isMsiPackage(std::string_view package);

// msiexec's arguments for installing `msi` with progress only and no question: the "passive"
// mode, which leaves the restart to the app.
std::vector<std::string> msiArguments(const std::filesystem::path& msi);

// Whether msiexec's exit status means installed (3010: installed, the system wants a restart).
bool msiSucceeded(int status);

}  // namespace tessaly::platform::win
