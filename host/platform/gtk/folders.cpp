#include "platform/folders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

// The XDG variable when it holds an absolute path (relative ones are to be ignored), else the
// given folder under HOME.
Result<fs::path> xdgFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute()) {
        return Result<fs::path>::ok(fs::path(value));
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return Result<fs::path>::ok(fs::path(home) / underHome);
    }
    return Result<fs::path>::fail(std::string("The per-user folder is unknown: neither ") +
                                  variable + " nor HOME is set.");
}

}  // namespace

Result<fs::path> userDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> userCacheFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> executableFolder() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return Result<fs::path>::fail("The program's folder is unknown: " + error.message());
    }
    return Result<fs::path>::ok(executable.parent_path());
}

// An installed copy keeps its resources in {prefix}/lib/tessaly beside {prefix}/bin; the build
// tree keeps them in lib/tessaly beside the executable.
Result<fs::path> resourceFolder() {
    auto folder = executableFolder();
    if (!folder.isOk()) return folder;
    const fs::path here = folder.value();
    std::error_code error;
    for (const fs::path& candidate :
         {here / "lib" / "tessaly", here.parent_path() / "lib" / "tessaly"}) {
        if (fs::is_directory(candidate, error)) return Result<fs::path>::ok(candidate);
    }
    return Result<fs::path>::fail("The program's resources are missing: there is no " +
                                  (here.parent_path() / "lib" / "tessaly").string() + ".");
}

}  // namespace tessaly::platform
