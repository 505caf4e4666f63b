#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tessaly::runner {

// Reads one variable of the host's environment.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The host's real environment.
std::optional<std::string> hostVariable(const char* name);

// The interpreter and the script, in the resource folder.
struct EnginePaths {
    std::filesystem::path interpreter;
    std::filesystem::path script;
};
EnginePaths enginePaths(const std::filesystem::path& resourceFolder);

// The engine's (and git's) whole environment: emptied, then the tool search list as PATH, the
// engine's fixed settings, and the few variables of the user's own that it may need.
std::vector<std::string> engineEnvironment(const Environment& host, const std::string& searchList);

// `git --version`'s environment: the engine's, with no configuration file read and the
// settings that name a program pinned, so checking git runs nothing but git.
std::vector<std::string> gitCheckEnvironment(std::vector<std::string> environment);

// The engine's state file in a kept folder, from which a measurement goes on.
inline constexpr const char* kStateFile = "resume-state.json.gz";

// The interpreter started on the script for this target, writing into the scratch folder and
// keeping its state there; with `resumeFrom`, going on from the kept folder of an earlier
// measurement of the same repository.
platform::ChildSpec engineCommand(const EnginePaths& paths, const std::string& target,
                                  const std::filesystem::path& scratch,
                                  std::vector<std::string> environment,
                                  const std::optional<std::filesystem::path>& resumeFrom = {});

}  // namespace tessaly::runner
