/*
 * Opens a URL with the desktop's default handler through GIO, returning nothing on success and the
 * error text on failure.
 */
#include "platform/links.hpp"

#include <gio/gio.h>

namespace tessaly::platform {

std::optional<std::string> openInBrowser(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error ? error->message : "The browser could not be started.";
    g_clear_error(&error);
    return text;
}

}  // namespace tessaly::platform
