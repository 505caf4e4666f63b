#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace tessaly::commands {

// Hands an address to the system browser; the opener's error text when it fails.
using LinkOpener = std::function<std::optional<std::string>(const std::string& url)>;

// Only web addresses leave the app, so a page can never make the host open a local file or
// run a handler for another scheme.
Result<bridge::Json> openLink(const std::string& url, const LinkOpener& opener);

}  // namespace tessaly::commands
