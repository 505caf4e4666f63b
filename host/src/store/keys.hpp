#pragma once

#include <string>
#include <string_view>

namespace tessaly::store {

// The folder name a repository text is kept under: ASCII letters, digits, ".", "_" and "-"
// stay, every other character (a non-ASCII one counts once, whatever its length in UTF-8)
// becomes "_".
std::string makeKey(std::string_view text);

// Only accepted keys are ever joined to the store folder, so no key can name a path outside
// it, the store itself, or a hidden scratch folder.
bool isAcceptedKey(std::string_view key);

}  // namespace tessaly::store
