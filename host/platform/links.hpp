#pragma once

#include <optional>
#include <string>

namespace tessaly::platform {

// Opens an address in the user's default browser; the system's error text when it cannot.
std::optional<std::string> openInBrowser(const std::string& url);

}  // namespace tessaly::platform
