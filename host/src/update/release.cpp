/*
 * Reads the update manifest and answers the questions the updater has about a release.
 * readManifest picks the version and one platform's package out of the JSON, isNewer compares two
 * dotted versions, and expectedComment builds the text a release's signature must carry. Versions
 * go through numbersOf both on reading and on comparing, so a manifest whose version is not plain
 * numbers is refused before a comparison.
 */
#include "update/release.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tessaly::update {

namespace {

using Json = nlohmann::json;

// "0.3.10" gives {0, 3, 10}. Text such as "1.", "1..2", "1.0-beta" or "-1" gives nothing, as does
// a number too large for unsigned long.
std::optional<std::vector<unsigned long>> numbersOf(std::string_view version) {
    std::vector<unsigned long> numbers;
    if (version.empty() || version.size() > 64) return std::nullopt;
    for (;;) {
        unsigned long number = 0;
        auto [end, error] =
            std::from_chars(version.data(), version.data() + version.size(), number);
        // The order matters: the first character is read only after a number was found, so not at
        // the end of the text. A lone "0" passes, while "01" is two characters long and is
        // refused.
        if (error != std::errc() || end == version.data() ||
            (*version.data() == '0' && end - version.data() > 1)) {
            return std::nullopt;
        }
        numbers.push_back(number);
        version.remove_prefix(static_cast<std::size_t>(end - version.data()));
        if (version.empty()) return numbers;
        if (version.front() != '.') return std::nullopt;
        version.remove_prefix(1);
    }
}

// The type must match exactly: a null or a number where text is expected counts as missing. The
// pointer is into object and lives as long as it does.
const Json* member(const Json& object, const char* name, Json::value_t type) {
    auto found = object.find(name);
    return found != object.end() && found->type() == type ? &*found : nullptr;
}

}  // namespace

Result<Release> readManifest(std::string_view text, std::string_view platform) {
    auto fail = [](std::string why) { return Result<Release>::fail(std::move(why)); };
    // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
    Json manifest = Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return fail("The update manifest is not a JSON object.");
    }
    const Json* version = member(manifest, "version", Json::value_t::string);
    if (!version || !numbersOf(version->get_ref<const std::string&>())) {
        return fail("The update manifest names no version number.");
    }
    const Json* platforms = member(manifest, "platforms", Json::value_t::object);
    const Json* offer = nullptr;
    if (platforms) {
        auto found = platforms->find(platform);
        if (found != platforms->end() && found->is_object()) offer = &*found;
    }
    const Json* url = offer ? member(*offer, "url", Json::value_t::string) : nullptr;
    const Json* signature = offer ? member(*offer, "signature", Json::value_t::string) : nullptr;
    // A missing platform, a missing field and a field of the wrong type all end here, because
    // offer or the field is then null.
    if (!url || !signature) {
        return fail("The update manifest offers no package for " + std::string(platform) + ".");
    }
    return Result<Release>::ok(
        {version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()});
}

// Compares by number, so "0.3.10" is newer than "0.3.9" although it sorts before it as text. If
// either version cannot be read, no update is offered.
bool isNewer(std::string_view candidate, std::string_view current) {
    auto offered = numbersOf(candidate);
    auto own = numbersOf(current);
    if (!offered || !own) return false;
    // Missing parts count as 0, so "0.4" and "0.4.0" are the same version.
    std::size_t parts = std::max(offered->size(), own->size());
    offered->resize(parts, 0);
    own->resize(parts, 0);
    return *offered > *own;
}

std::string expectedComment(const Release& release) {
    std::string_view address = release.url;
    // The query and fragment go first, since a slash inside them would be taken for the last one
    // of the path: "get/app.bin?from=a/b" must give "app.bin".
    address = address.substr(0, address.find_first_of("?#"));
    const auto slash = address.rfind('/');
    const std::string_view file =
        slash == std::string_view::npos ? address : address.substr(slash + 1);
    return "tessaly " + release.version + " " + std::string(file);
}

}  // namespace tessaly::update
