#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tessaly::platform {

// The per-user roaming application-data folder (the XDG data home on Linux).
Result<std::filesystem::path> userDataFolder();

// The per-user cache folder, for what the web view can rebuild.
Result<std::filesystem::path> userCacheFolder();

// The folder of the running executable.
Result<std::filesystem::path> executableFolder();

// The folder of the program's resources: the measuring engine and its interpreter.
Result<std::filesystem::path> resourceFolder();

}  // namespace tessaly::platform
