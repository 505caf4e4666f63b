/*
 * Turns a request address into a complete response from the site. servedFile strips the origin,
 * cuts off query and fragment, decodes the path and lets lookupPage choose a file; respond then
 * reads that file and adds its type and the policy. servesPage goes through the same servedFile,
 * so both agree on which file an address means.
 */
#include "assets/routing.hpp"

#include <array>

namespace tessaly::assets {

namespace {

// Looks only at the last segment, so the dot in "/v1.2/about" does not count. The result keeps its
// dot, and a name whose only dot comes first, such as ".env", has no extension.
std::string_view extensionOf(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
}

bool namesOtherFile(std::string_view requestPath) {
    if (requestPath.ends_with('/')) return false;
    auto extension = extensionOf(requestPath);
    return !extension.empty() && extension != ".html";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every answer carries the policy: a file of another kind shown as the page (a code history
// opened as a document) must be no less locked down than a page.
Response withPolicy(int status, std::string reason, std::string type, std::string body) {
    // type is copied rather than moved here, because the header list after it still reads it.
    return {
        status,
        std::move(reason),
        type,
        {{"Content-Type", type}, {"Content-Security-Policy", std::string(contentSecurityPolicy())}},
        std::move(body)};
}

Response notFound() {
    return withPolicy(404, "Not Found", "text/plain; charset=utf-8", "Not found");
}

// The served file a full address on the pages' scheme names, or nothing.
std::optional<std::string> servedFile(const Site& site, std::string_view uri) {
    std::string prefix = std::string(kOrigin);
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
        return std::nullopt;  // another host on the scheme, e.g. app://mainx/
    }
    // Cut before decoding, so an encoded %3F or %23 stays part of the path. Without either mark
    // the search gives npos and substr keeps the whole text.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path = percentDecode(rest.empty() ? "/" : rest);
    if (!path) return std::nullopt;
    return lookupPage(*path, [&](std::string_view p) { return site.contains(p); });
}

}  // namespace

std::string_view contentSecurityPolicy() {
    return "default-src 'self'; connect-src 'self'; script-src 'self'; "
           "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
           "font-src 'self' data:; media-src 'self' blob:; base-uri 'none'; form-action 'none'";
}

std::string_view contentType(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    }};
    // The comparison is exact, so ".PNG" does not match ".png" and gets the fallback type.
    auto extension = extensionOf(path);
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

std::optional<std::string> lookupPage(std::string_view requestPath,
                                      const std::function<bool(std::string_view)>& exists) {
    std::string_view path = requestPath;
    // The end is trimmed before the start, so "/" alone becomes empty and means the home page.
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return "index.html";

    std::string base(path);
    // For "/r/fd/" the candidates are "r/fd", "r/fd.html" and "r/fd/index.html"; the first one
    // that exists wins.
    for (std::string candidate : {base, base + ".html", base + "/index.html"}) {
        if (exists(candidate)) return candidate;
    }
    // Judged on the untrimmed request, where a closing slash means a page and so allows the
    // fallback. The home page is returned without asking exists.
    if (namesOtherFile(requestPath)) return std::nullopt;
    return "index.html";
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign: in "a%4" i is 1, and 1 + 2 reaches the size
        // 3, so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the code of "/". The loop's own step passes the
        // second digit's place after i moves by 2.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

Response respond(const Site& site, std::string_view uri) {
    auto found = servedFile(site, uri);
    if (!found) return notFound();
    auto body = site.read(*found);
    // The file was already chosen, so nothing here means that its stored bytes do not inflate or
    // that the fallback home page is not held. Neither is the caller's mistake, hence 500 and not
    // 404.
    if (!body)
        return withPolicy(500, "Internal Server Error", "text/plain; charset=utf-8",
                          "Damaged asset");
    return withPolicy(200, "OK", std::string(contentType(*found)), std::move(*body));
}

// Decided from the chosen name without reading the file. An unknown path such as "/nowhere" counts
// as a page, since index.html answers it; a missing "/a/b.js" does not.
bool servesPage(const Site& site, std::string_view uri) {
    auto found = servedFile(site, uri);
    return found && found->ends_with(".html");
}

}  // namespace tessaly::assets
