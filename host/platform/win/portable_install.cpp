/*
 * Turns the bytes of an update package into an installed program and hands back the path of the
 * executable to start next. The package's leading bytes pick the route: msiexec runs on a
 * temporary file, or tar unpacks into a staging folder whose program folder is then moved under
 * `versions`. The portable route changes `current` last, so a failure in an earlier step leaves
 * the old version selected. Removing superseded versions and restarting are separate calls. The
 * installer object keeps just the executable's path; everything else is read from disk on each
 * call.
 */
#include "platform/win/portable_install.hpp"

// The shell's headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/path_text.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/wide.hpp"

namespace tessaly::platform {

namespace fs = std::filesystem;
using Installed = Result<fs::path>;

namespace win {

namespace {

constexpr std::size_t kVersionLimit = 1024;

// The name becomes a folder name and part of longer paths, so separators, drive colons and letters
// are all refused. "1.10.2" passes; "", "..", "1.2." and "1.2-beta" do not.
bool isVersionName(std::string_view version) {
    return !version.empty() && version.size() <= 64 &&
           version.find_first_not_of("0123456789.") == std::string_view::npos &&
           version.front() != '.' && version.back() != '.';
}

fs::path systemFolder() {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return fs::path(std::wstring(folder, length < MAX_PATH ? length : 0));
}

// The host's own environment, for a program that is not the engine.
std::vector<std::string> hostEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of terminated strings closed by an empty one: "A=1", "B=2", "" gives two
    // entries. The + 1 steps over each terminator.
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
        if (*entry != L'=') entries.push_back(narrow(entry));  // "=C:=C:\…" are the shell's own
    }
    if (block) FreeEnvironmentStringsW(block);
    return entries;
}

// Whether anything below `folder` is a reparse point (a link or a junction), which could lead
// the installed version, or a later removal of it, out of its folder.
bool holdsReparsePoint(const fs::path& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((longPath(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool held = false;
    do {
        std::wstring name = found.cFileName;
        // In a do-while, `continue` goes to the condition, so the search still advances past these
        // two.
        if (name == L"." || name == L"..") continue;
        // The reparse test comes first and short-circuits, so the recursion never descends through
        // a link, which could lead elsewhere or round in a circle.
        held = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
               ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                holdsReparsePoint(folder / name));
    } while (!held && FindNextFileW(search, &found));
    FindClose(search);
    return held;
}

}  // namespace

// Works on the path with links resolved: C:\T\versions\1.2.0\tessaly.exe gives C:\T, provided that
// folder also holds the file `current`. Any other layout gives nothing, which callers take to mean
// this is not a portable install.
std::optional<fs::path> portableRoot(const fs::path& executable) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(executable, error);
    if (error || real.filename() != pathFromUtf8(kProgramName)) return std::nullopt;
    fs::path versions = real.parent_path().parent_path();
    if (versions.filename() != "versions") return std::nullopt;
    fs::path root = versions.parent_path();
    if (!isPlainFile(root, {"current"})) return std::nullopt;
    return root;
}

// The text must be the bare name, so one holding a line break is refused. A well-formed version
// whose program is absent also counts as none.
std::optional<std::string> currentVersion(const fs::path& root) {
    auto text = readPlainFile(root, {"current"}, kVersionLimit);
    if (text.status != PlainText::Status::Read || !isVersionName(text.text)) return std::nullopt;
    if (!isPlainFile(root / "versions", {text.text, kProgramName})) return std::nullopt;
    return text.text;
}

// All the refusals come before the first change on disk, so a rejected package leaves the
// installed versions as they were.
Installed placeVersion(const fs::path& root, const std::string& version, const fs::path& unpacked,
                       const fs::path& running) {
    if (!isVersionName(version)) return Installed::fail("the version " + version + " is no name");
    if (!isPlainFile(unpacked, {kProgramName})) {
        return Installed::fail("the package holds no program tessaly-" + version + "\\" +
                               std::string(kProgramName));
    }
    if (holdsReparsePoint(unpacked)) return Installed::fail("the package holds links");
    const fs::path versions = root / "versions";
    std::error_code error;
    // Compares the folders themselves rather than their spelling, and must precede the removal
    // below, which would otherwise take the running program's folder. When the version is not
    // installed yet the call reports an error and returns false, and placing goes on.
    if (fs::equivalent(running.parent_path(), versions / version, error)) {
        return Installed::fail("version " + version + " is the one running");
    }
    // The move below is given no replace flag and fails if the target exists, so an earlier copy
    // of this version has to go first.
    if (auto removed = removeTree(versions, version)) {
        return Installed::fail("cannot clear the folder of version " + version + ": " + *removed);
    }
    // Without the copy flag this works as a rename within one volume; installPortable stages under
    // `versions` to meet that.
    if (!MoveFileExW(longPath(unpacked).c_str(), longPath(versions / version).c_str(), 0)) {
        return Installed::fail("cannot move the new version in place: " + lastErrorText());
    }
    return Installed::ok(versions / version / pathFromUtf8(kProgramName));
}

std::optional<std::string> switchCurrent(const fs::path& root, const std::string& version) {
    if (auto error = replaceFile(root, "current", version)) {
        return "cannot switch to the new version: " + *error;
    }
    return std::nullopt;
}

bool isMsiPackage(std::string_view package) {
    return package.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

std::vector<std::string> msiArguments(const fs::path& msi) {
    return {"/i", utf8Of(msi), "/passive", "/norestart"};
}

bool msiSucceeded(int status) { return status == 0 || status == ERROR_SUCCESS_REBOOT_REQUIRED; }

namespace {

Result<bool> writeWhole(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers opening,
    // writing and flushing.
    if (!out.flush()) return Result<bool>::fail("cannot write " + utf8Of(file));
    return Result<bool>::ok(true);
}

// The system's tar (bsdtar, part of Windows since 10 1803) reads zip archives and keeps
// members inside the folder it unpacks into.
Result<bool> unpack(const fs::path& archive, const fs::path& into) {
    // `into` must exist already, since it is both tar's target and its working folder.
    ChildSpec tar{systemFolder() / "tar.exe",
                  {"-xf", utf8Of(archive), "-C", utf8Of(into)},
                  hostEnvironment(),
                  into};
    auto status = runSilently(tar);
    if (!status.isOk()) return Result<bool>::fail("tar could not start: " + status.error());
    if (status.value() != 0) return Result<bool>::fail("The package could not be unpacked.");
    return Result<bool>::ok(true);
}

class WindowsInstaller final : public Installer {
  public:
    explicit WindowsInstaller(fs::path executable) : executable_(std::move(executable)) {}

    Installed install(const std::string& version, const std::string& package) override {
        return isMsiPackage(package) ? installMsi(version, package)
                                     : installPortable(version, package);
    }

    // Keeps the running version and the one `current` names, which differ between an update and
    // the restart: with 1.2.0 running and 1.3.0 current both stay, and a later call from 1.3.0
    // drops 1.2.0. Staging folders left by an interrupted install match neither name and go too.
    void dropOldVersions() override {
        auto root = portableRoot(executable_);
        if (!root) return;
        auto current = currentVersion(*root);
        const std::string running = utf8Of(executable_.parent_path().filename());
        std::error_code error;
        // Names are gathered first so that the folder is not changed while it is being iterated.
        std::vector<std::string> old;
        for (fs::directory_iterator it(*root / "versions", error), end; !error && it != end;
             it.increment(error)) {
            std::string name = utf8Of(it->path().filename());
            if (name != running && (!current || name != *current)) old.push_back(name);
        }
        // Results are ignored: a folder that cannot be removed does not hold up the others and is
        // tried again on the next call.
        for (const auto& name : old) removeTree(*root / "versions", name);
    }

  private:
    Installed installMsi(const std::string& version, const std::string& package) {
        std::error_code error;
        fs::path folder = fs::temp_directory_path(error);
        if (error) return Installed::fail("no folder to keep the installer in: " + error.message());
        fs::path msi = folder / pathFromUtf8("tessaly-" + version + ".msi");
        if (auto written = writeWhole(msi, package); !written.isOk()) {
            return Installed::fail(written.error());
        }
        auto status =
            runSilently({systemFolder() / "msiexec.exe", msiArguments(msi), hostEnvironment(), {}});
        // runSilently waits for msiexec to end, so the package is no longer needed, whatever the
        // outcome.
        fs::remove(msi, error);
        if (!status.isOk()) return Installed::fail("msiexec could not start: " + status.error());
        if (!msiSucceeded(status.value())) {
            return Installed::fail("the installer ended with status " +
                                   std::to_string(status.value()));
        }
        return Installed::ok(executable_);  // installed in place of this copy
    }

    Installed installPortable(const std::string& version, const std::string& package) {
        auto root = portableRoot(executable_);
        if (!root) {
            return Installed::fail("this copy (" + utf8Of(executable_) +
                                   ") is not a portable install, so it cannot replace itself");
        }
        // Checked here as well as in placeVersion, because the staging name is built from the
        // version before placeVersion runs.
        if (!isVersionName(version))
            return Installed::fail("the version " + version + " is no name");
        const fs::path versions = *root / "versions";
        // The leading dot keeps this from passing isVersionName, so it can neither clash with a
        // version's folder nor be accepted from `current`.
        const std::string staging = ".incoming-" + version;
        // Clears what an interrupted attempt at the same version left, so old files do not mix
        // with the new tree.
        removeTree(versions, staging);
        auto placed = stageAndPlace(*root, versions / staging, version, package);
        // Runs on success and failure alike; after a success the program's folder has already been
        // moved out, leaving the archive and the emptied tree.
        removeTree(versions, staging);
        if (!placed.isOk()) return placed;
        // If this fails the new folder stays in place unselected, and dropOldVersions can remove
        // it later.
        if (auto error = switchCurrent(*root, version)) return Installed::fail(*error);
        return placed;
    }

    Installed stageAndPlace(const fs::path& root, const fs::path& staging,
                            const std::string& version, const std::string& package) {
        std::error_code error;
        fs::create_directories(staging / "tree", error);
        if (error)
            return Installed::fail("cannot make " + utf8Of(staging) + ": " + error.message());
        fs::path archive = staging / "package.zip";
        if (auto written = writeWhole(archive, package); !written.isOk()) {
            return Installed::fail(written.error());
        }
        if (auto unpacked = unpack(archive, staging / "tree"); !unpacked.isOk()) {
            return Installed::fail(unpacked.error());
        }
        // The archive must have one folder named after the version: for 1.3.0, tree\tessaly-1.3.0
        // becomes versions\1.3.0. A package built for another version fails here because the
        // program is not found.
        return placeVersion(root, version, staging / "tree" / ("tessaly-" + version), executable_);
    }

    fs::path executable_;
};

}  // namespace

}  // namespace win

std::unique_ptr<Installer> createInstaller(const fs::path& executable) {
    return std::make_unique<win::WindowsInstaller>(executable);
}

// Starts the new executable with this process's own arguments and ends this one.
void restartInto(const fs::path& executable, char** /*argv, in the narrow code page*/) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> kept;
    // Starts at 1 because entry 0 is the old program's path; commandLine is given the new one
    // instead. If the split failed, the new program starts without arguments.
    for (int i = 1; arguments && i < count; ++i) kept.push_back(win::narrow(arguments[i]));
    if (arguments) LocalFree(arguments);
    std::wstring line = win::commandLine(executable.wstring(), kept);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(executable.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
        // Returning means the start failed: this process goes on running and the caller has to
        // deal with it.
        return;
    }
    // Closing these handles gives up this process's hold on the child without ending it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::exit(0);
}

}  // namespace tessaly::platform
