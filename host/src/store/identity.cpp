/*
 * Brings the texts that name a repository to a form that can be compared, and takes parts out of
 * addresses. Comparison and host lookup both go through addressPlace, whose empty answer means the
 * text is no address; the comparison then treats it as a folder path. Removing credentials works
 * apart from these and leaves the rest of the address as written, so its result is not a
 * comparable form.
 */
#include "store/identity.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/blanks.hpp"
#include "core/path_text.hpp"

namespace tessaly::store {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "host/path" of an address with a scheme ("https://host/path") or in git's short form
// ("user@host:path"); empty when the text is neither.
std::string addressPlace(std::string_view text) {
    std::string_view host, path;
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = text.substr(scheme + 3);
        auto slash = rest.find('/');
        host = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" counts, so "u:p@q@host" leaves "host".
        if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    } else if (auto at = text.find('@'), colon = text.find(':');
               at != std::string_view::npos && colon != std::string_view::npos && at < colon &&
               text.find('/') > colon) {
        // A "/" before the colon rules this form out; with no "/" at all, npos is larger than any
        // colon position and passes.
        host = text.substr(at + 1, colon - at - 1);
        path = text.substr(colon + 1);
    } else {
        return {};
    }
    // The same repository is written with or without a final "/" or ".git".
    for (bool changed = true; changed;) {
        // Cutting one ending can bare another: "a/.git" becomes "a/", which needs a second round.
        changed = false;
        while (path.ends_with('/')) path.remove_suffix(1), changed = true;
        if (path.ends_with(".git")) path.remove_suffix(4), changed = true;
    }
    while (path.starts_with('/')) path.remove_prefix(1);
    // Only the host ignores case; the path keeps its own. The added "/" keeps the result from
    // being empty.
    return lowered(host) + "/" + std::string(path);
}

}  // namespace

std::string sameRepository(std::string_view source) {
    const std::string text = trimBlanks(source);
    // The leading word keeps an address and a folder from ever comparing equal.
    if (std::string place = addressPlace(text); !place.empty()) return "address " + place;
    std::string folder = utf8Of(pathFromUtf8(text).lexically_normal());
    // "/a/b/" is "/a/b" (and "C:\a\" is "C:\a"), but "/" and "C:\" stay.
    while (folder.size() > 1 && (folder.ends_with('/') || folder.ends_with('\\')) &&
           folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    return "folder " + folder;
}

std::string addressHost(std::string_view address) {
    std::string place = addressPlace(trimBlanks(address));
    return place.substr(0, place.find('/'));
}

std::string withoutCredentials(std::string_view address) {
    auto scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    auto hostStart = scheme + 3;
    auto hostEnd = address.find('/', hostStart);
    auto at = address.substr(hostStart, hostEnd - hostStart).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, hostStart)) +
           std::string(address.substr(hostStart + at + 1));
}

}  // namespace tessaly::store
