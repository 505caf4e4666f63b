// The portable install keeps each version in its own folder and points a link at the one in use:
//
//   {root}/versions/{version}/bin/tessaly   (and the rest of the unpacked archive)
//   {root}/current -> versions/{version}
//
// An update is unpacked beside the running version and `current` is replaced by a rename, so a
// start sees the old version or the new one, never half of either. A copy laid out otherwise (the
// Debian package in system folders, an archive run where it was unpacked) cannot replace itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/installer.hpp"

extern char** environ;

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {

using Installed = Result<fs::path>;

// The root of a portable install holding `executable`, when it is one.
std::optional<fs::path> portableRoot(const fs::path& executable) {
    std::error_code error;
    fs::path real = fs::canonical(executable, error);
    if (error) return std::nullopt;
    fs::path versions = real.parent_path().parent_path().parent_path();
    if (real.parent_path().filename() != "bin" || versions.filename() != "versions") {
        return std::nullopt;
    }
    fs::path root = versions.parent_path();
    if (!fs::is_symlink(root / "current", error)) return std::nullopt;
    return root;
}

std::string errnoText() { return std::strerror(errno); }

// Runs tar to unpack `archive` into `into`; GNU tar keeps members inside the folder.
Result<bool> unpack(const fs::path& archive, const fs::path& into) {
    std::vector<std::string> words = {"tar", "-xzf",        archive.string(),
                                      "-C",  into.string(), "--no-same-owner"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // tar's own complaints would land among the host's error lines; the verdict is its status.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int failed = posix_spawnp(&child, "tar", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed) {
        return Result<bool>::fail(std::string("tar could not start: ") + std::strerror(failed));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Result<bool>::fail("The package could not be unpacked.");
    }
    return Result<bool>::ok(true);
}

// The one link a package may hold to a place outside it: the engine's interpreter, which is
// the system's Python.
constexpr std::string_view kInterpreterLink = "lib/tessaly/python/bin/python3";
constexpr std::string_view kSystemPython = "/usr/bin/python3";

// The first entry of the unpacked package that is a link leading out of it (followed as the
// system would follow it), or something else than a file, a folder or a link; its path
// within the package.
std::optional<std::string> strayEntry(const fs::path& folder) {
    std::error_code error;
    const fs::path inside = fs::canonical(folder, error);
    if (error) return ".";
    auto leaves = [&inside](const fs::path& where) {
        auto [end, rest] = std::mismatch(inside.begin(), inside.end(), where.begin(), where.end());
        return end != inside.end();
    };
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(folder);
        const auto kind = it->symlink_status(error).type();
        if (kind == fs::file_type::symlink) {
            const fs::path target = fs::read_symlink(it->path(), error);
            if (relative == kInterpreterLink && target == kSystemPython) continue;
            // Resolved from the link's own folder, so a link that leads nowhere is judged by
            // where it leads too.
            if (error || target.is_absolute() ||
                leaves(fs::weakly_canonical(it->path().parent_path() / target, error)) || error) {
                return relative.string();
            }
        } else if (kind != fs::file_type::regular && kind != fs::file_type::directory) {
            return relative.string();
        }
    }
    if (error) return ".";
    return std::nullopt;
}

class PortableInstaller final : public Installer {
  public:
    explicit PortableInstaller(fs::path executable) : executable_(std::move(executable)) {}

    Installed install(const std::string& version, const std::string& package) override {
        auto root = portableRoot(executable_);
        if (!root) {
            return Installed::fail("this copy (" + executable_.string() +
                                   ") was not installed by its own install script, so it cannot "
                                   "replace itself");
        }
        fs::path versions = *root / "versions";
        if (access(versions.c_str(), W_OK) != 0 || access(root->c_str(), W_OK) != 0) {
            return Installed::fail("the folder " + root->string() +
                                   " cannot be written: " + errnoText());
        }
        fs::path staging = versions / (".incoming-" + version);
        std::error_code error;
        fs::remove_all(staging, error);
        auto placed = placeVersion(staging, versions, version, package);
        fs::remove_all(staging, error);
        if (!placed.isOk()) return placed;
        if (auto switched = switchCurrent(*root, version); !switched.isOk()) {
            return Installed::fail(switched.error());
        }
        return placed;
    }

    void dropOldVersions() override {
        auto root = portableRoot(executable_);
        if (!root) return;
        std::error_code error;
        fs::path current = fs::canonical(*root / "current", error);
        fs::path running = fs::canonical(executable_, error).parent_path().parent_path();
        std::vector<fs::path> old;
        for (fs::directory_iterator it(*root / "versions", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path() != current && it->path() != running) old.push_back(it->path());
        }
        for (const auto& folder : old) fs::remove_all(folder, error);
    }

  private:
    // Unpacks the package in `staging` and moves its version folder to versions/{version}.
    Installed placeVersion(const fs::path& staging, const fs::path& versions,
                           const std::string& version, const std::string& package) {
        std::error_code error;
        fs::create_directories(staging / "tree", error);
        if (error)
            return Installed::fail("cannot make " + staging.string() + ": " + error.message());
        fs::path archive = staging / "package.tar.gz";
        {
            std::ofstream out(archive, std::ios::binary);
            out.write(package.data(), static_cast<std::streamsize>(package.size()));
            if (!out.flush()) return Installed::fail("cannot write " + archive.string());
        }
        if (auto unpacked = unpack(archive, staging / "tree"); !unpacked.isOk()) {
            return Installed::fail(unpacked.error());
        }
        fs::path unpackedFolder = staging / "tree" / ("tessaly-" + version);
        fs::path program = unpackedFolder / "bin" / "tessaly";
        if (!fs::is_directory(fs::symlink_status(unpackedFolder, error)) ||
            !fs::is_directory(fs::symlink_status(program.parent_path(), error)) ||
            !fs::is_regular_file(fs::symlink_status(program, error)) ||
            access(program.c_str(), X_OK) != 0) {
            return Installed::fail("the package holds no program tessaly-" + version +
                                   "/bin/tessaly");
        }
        // What the new version runs must come from the package itself.
        if (auto stray = strayEntry(unpackedFolder)) {
            return Installed::fail(
                "the package holds a link or file that leads out of it: tessaly-" + version + "/" +
                *stray);
        }
        fs::path target = versions / version;
        if (fs::canonical(executable_, error).parent_path().parent_path() == target) {
            return Installed::fail("version " + version + " is the one running");
        }
        fs::remove_all(target, error);
        fs::rename(unpackedFolder, target, error);
        if (error)
            return Installed::fail("cannot move the new version in place: " + error.message());
        return Installed::ok(target / "bin" / "tessaly");
    }

    // Points `current` at the new version: a new link renamed over the old one.
    static Result<bool> switchCurrent(const fs::path& root, const std::string& version) {
        fs::path fresh = root / ".current-new";
        std::error_code error;
        fs::remove(fresh, error);
        fs::create_symlink(fs::path("versions") / version, fresh, error);
        if (!error) fs::rename(fresh, root / "current", error);
        if (error)
            return Result<bool>::fail("cannot switch to the new version: " + error.message());
        return Result<bool>::ok(true);
    }

    fs::path executable_;
};

}  // namespace

std::unique_ptr<Installer> createInstaller(const fs::path& executable) {
    return std::make_unique<PortableInstaller>(executable);
}

void restartInto(const fs::path& executable, char** argv) {
    std::vector<char*> arguments = {const_cast<char*>(executable.c_str())};
    for (char** argument = argv + 1; *argument; ++argument) arguments.push_back(*argument);
    arguments.push_back(nullptr);
    execv(executable.c_str(), arguments.data());
}

}  // namespace tessaly::platform
