#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::runner {

// Clone addresses are told from folder paths by their exact, case-sensitive beginning.
bool isCloneAddress(std::string_view target);

// Why the trimmed target cannot be measured, or nothing: it is empty, or a folder without ".git".
std::optional<std::string> targetProblem(const std::string& trimmedTarget);

std::string trimmed(std::string_view text);

}  // namespace tessaly::runner
