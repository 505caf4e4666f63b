#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tessaly::platform {

// Puts a downloaded and verified package of the app in place of the running version.
class Installer {
  public:
    virtual ~Installer() = default;
    // Installs `package` (the package file's bytes) as `version`; gives the executable to
    // restart into, or one sentence saying why it could not.
    virtual Result<std::filesystem::path> install(const std::string& version,
                                                  const std::string& package) = 0;
    // After a successful start: versions no longer in use may go.
    virtual void dropOldVersions() = 0;
};

// The installer for the running executable (given by its path).
std::unique_ptr<Installer> createInstaller(const std::filesystem::path& executable);

// Replaces the process with `executable`, passing the same arguments; returns only on failure.
void restartInto(const std::filesystem::path& executable, char** argv);

}  // namespace tessaly::platform
