#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::runner {

// Clone addresses are told from folder paths by their exact, case-sensitive beginning.
bool isCloneAddress(std::string_view target);

// What a trimmed target measures.
struct Located {
    // What the engine is given: the address, or the repository's folder made whole.
    std::string engineTarget;
    // What the measurement is kept as coming from (meta.json's `source`): the address without
    // credentials, or the repository's folder.
    std::string source;
    // Said in the log before the engine starts: a folder inside a repository measures the
    // whole repository, as the command line does.
    std::optional<std::string> note;
};

// The target checked: empty, no such folder, or a folder in no repository are refused with
// their sentence. A folder counts as a repository's when it or a folder above it holds ".git".
Result<Located> locate(const std::string& trimmedTarget);

}  // namespace tessaly::runner
