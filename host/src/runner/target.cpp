#include "runner/target.hpp"

#include <system_error>

#include "core/path_text.hpp"
#include "store/identity.hpp"

namespace tessaly::runner {

namespace fs = std::filesystem;

namespace {

// Whether a folder is a repository's: it holds ".git" (a folder, or the file of a linked work
// tree), or it is a bare repository, its git folder itself, which the engine reads as it stands.
bool isRepository(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder / ".git", error)) return true;
    return fs::is_regular_file(folder / "HEAD", error) &&
           fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error);
}

// The nearest repository's folder from `folder` upwards, as git itself looks for it.
std::optional<fs::path> repositoryTop(const fs::path& folder) {
    for (fs::path at = folder;; at = at.parent_path()) {
        if (isRepository(at)) return at;
        if (at == at.parent_path()) return std::nullopt;
    }
}

}  // namespace

bool isCloneAddress(std::string_view target) {
    return target.starts_with("https://") || target.starts_with("http://") ||
           target.starts_with("git@");
}

Result<Located> locate(const std::string& target) {
    if (target.empty()) return Result<Located>::fail("Type a clone address, or choose a folder.");
    if (isCloneAddress(target)) {
        return Result<Located>::ok({target, store::withoutCredentials(target), std::nullopt});
    }
    std::error_code error;
    // The engine works in the scratch folder, so a relative path is made whole here; links are
    // resolved, so one repository reached two ways is kept once.
    const fs::path whole = fs::weakly_canonical(fs::absolute(pathFromUtf8(target), error), error);
    const auto status = fs::status(whole, error);
    if (!fs::exists(status)) return Result<Located>::fail("There is no folder " + target + ".");
    if (!fs::is_directory(status)) {
        return Result<Located>::fail(target +
                                     " is a file, not a folder: choose the folder of a "
                                     "git repository.");
    }
    auto top = repositoryTop(whole);
    if (!top)
        return Result<Located>::fail(target + " is not a git repository: it has no .git folder.");
    Located located{utf8Of(*top), utf8Of(*top), std::nullopt};
    if (*top != whole) {
        located.note = target + " is a folder inside the repository " + utf8Of(*top) +
                       ": measuring the whole repository.";
    }
    return Result<Located>::ok(std::move(located));
}

}  // namespace tessaly::runner
