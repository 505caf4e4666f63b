/*
 * Makes the working folders of measurements inside the store, clears abandoned ones and picks the
 * name a result is kept under. makeScratchFolder writes the process id into the folder's name, and
 * ownerOf reads it back so that removeStaleScratchFolders can spare a folder whose process still
 * runs.
 */
#include "runner/scratch.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "core/path_text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "store/keys.hpp"

namespace tessaly::runner {

namespace fs = std::filesystem;

namespace {

// The process id in ".measuring-{at}-{pid}[-{n}]", when the name has that shape.
std::optional<unsigned long> ownerOf(std::string_view name) {
    if (!name.starts_with(kScratchPrefix)) return std::nullopt;
    name.remove_prefix(kScratchPrefix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    name.remove_prefix(dash + 1);
    unsigned long pid = 0;
    // For ".measuring-1700-42-1" the text left here is "42-1": parsing gives 42 and stops at the
    // dash. A name without a readable id has no owner and counts as stale.
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid == 0 || (end != name.data() + name.size() && *end != '-')) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

Result<fs::path> makeScratchFolder(const fs::path& storeFolder, std::uint64_t at) {
    const std::string base = std::string(kScratchPrefix) + std::to_string(at) + "-" +
                             std::to_string(platform::currentProcessId());
    std::error_code error;
    fs::create_directories(storeFolder, error);
    // create_directory returns false without an error when the folder already exists, which leads
    // to the next count; a real error, also one from create_directories above, ends the loop.
    for (int count = 0; !error; ++count) {
        fs::path folder = storeFolder / (count == 0 ? base : base + "-" + std::to_string(count));
        // Made and tested in one step, so two callers cannot both get the same folder.
        if (fs::create_directory(folder, error)) return Result<fs::path>::ok(folder);
    }
    return Result<fs::path>::fail("No room to work in: " + error.message());
}

void removeStaleScratchFolders(const fs::path& storeFolder) {
    std::error_code error;
    for (fs::directory_iterator it(storeFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = utf8Of(it->path().filename());
        if (!name.starts_with(kScratchPrefix)) continue;
        auto owner = ownerOf(name);
        // A folder with this process's own id is removed too, as ids are reused. This therefore
        // has to run before this process makes a scratch folder, or one in use would go.
        if (owner && *owner != platform::currentProcessId() && platform::processIsRunning(*owner))
            continue;
        platform::removeTree(storeFolder, name);  // never follows a link out of the store
    }
}

std::string keepKey(std::string_view repo) {
    std::string key = store::makeKey(repo);
    if (key.empty()) return "repository";
    // The underscore turns "last" into "_last" and keeps a dot from coming first.
    if (!store::isAcceptedKey(key) || key == "last") return "_" + key;
    return key;
}

}  // namespace tessaly::runner
