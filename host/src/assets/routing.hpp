#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/site.hpp"
#include "platform/response.hpp"

namespace tessaly::assets {

// The pages' one origin. Browser storage is keyed by it: it must never change.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "main";
inline constexpr std::string_view kOrigin = "app://main";
inline constexpr std::string_view kHomeUrl = "app://main/";

// Sent with every answer.
std::string_view contentSecurityPolicy();

// By extension; unknown ones as plain bytes.
std::string_view contentType(std::string_view path);

// The served file that answers a request path: the path, then with ".html", then with
// "/index.html", then the home page. A request that names a file of another kind ("/a/b.js")
// and finds nothing gets nothing, so a missing script or code history is a real 404 rather
// than a page the caller would take for content.
std::optional<std::string> lookupPage(std::string_view requestPath,
                                      const std::function<bool(std::string_view)>& exists);

// %XX sequences decoded; nothing when one is malformed.
std::optional<std::string> percentDecode(std::string_view text);

using Response = platform::Response;

// The answer to a request for a full address on the pages' scheme.
Response respond(const Site& site, std::string_view uri);

// Whether the address is answered with one of the site's HTML pages: only those may call the
// host.
bool servesPage(const Site& site, std::string_view uri);

}  // namespace tessaly::assets
