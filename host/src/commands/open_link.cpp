/*
 * Refuses an address by its prefix before the opener is ever called.
 */
#include "commands/open_link.hpp"

namespace tessaly::commands {

Result<bridge::Json> openLink(const std::string& url, const LinkOpener& opener) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return Result<bridge::Json>::fail("Only links to the web open from here.");
    }
    // No text from the opener means success, answered as JSON null.
    if (auto error = opener(url)) return Result<bridge::Json>::fail(*error);
    return Result<bridge::Json>::ok(nullptr);
}

}  // namespace tessaly::commands
