#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::runner {

// How a platform writes a list of folders in one variable.
struct PathRules {
    char separator;       // ':' on Linux, ';' on Windows
    bool windowsFolders;  // git's usual Windows install folders are added to the list
};

inline constexpr PathRules kLinuxRules{':', false};
inline constexpr PathRules kWindowsRules{';', true};

// The host's own PATH, split the platform's way. On Windows a double-quoted stretch may hold the
// separator; on Linux an empty entry (which would mean the working folder) is dropped.
std::vector<std::string> splitPaths(std::string_view text, const PathRules& rules);

// The entries joined back into one text; nothing when an entry cannot be written (on Windows
// one holding a double quote, on Linux one holding the separator).
std::optional<std::string> joinPaths(const std::vector<std::string>& entries,
                                     const PathRules& rules);

// The folders given to git and to the engine as their PATH: the host's PATH, then on Windows
// git's install folders that are not on it yet. Empty when the list cannot be joined.
std::string toolSearchList(std::optional<std::string_view> hostPath,
                           std::optional<std::string_view> localAppData, const PathRules& rules);

// Whether two paths name the same folder, compared component by component (case-sensitive).
bool samePath(std::string_view a, std::string_view b, const PathRules& rules);

}  // namespace tessaly::runner
