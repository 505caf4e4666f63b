#include "runner/target.hpp"

#include <system_error>

#include "core/path_text.hpp"

namespace tessaly::runner {

namespace fs = std::filesystem;

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

bool isCloneAddress(std::string_view target) {
    return target.starts_with("https://") || target.starts_with("http://") ||
           target.starts_with("git@");
}

std::optional<std::string> targetProblem(const std::string& target) {
    if (target.empty()) return "Type a clone address, or choose a folder.";
    if (isCloneAddress(target)) return std::nullopt;
    std::error_code error;
    const fs::path folder = pathFromUtf8(target);
    // A folder or a file (a linked work tree's ".git" is a file) both count.
    if (fs::exists(folder / ".git", error)) return std::nullopt;
    // A bare repository is its git folder itself: the engine reads it as it stands.
    if (fs::is_regular_file(folder / "HEAD", error) &&
        fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error)) {
        return std::nullopt;
    }
    return target + " is not a git repository: it has no .git folder.";
}

}  // namespace tessaly::runner
