#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tessaly {

// JSON from outside (store files, the page's calls) is nested only a few levels when it is
// ours; anything deeper is refused before it is parsed, since writing such a value out again
// recurses once per level and a page cannot read it back.
inline constexpr std::size_t kDeepestJson = 64;

// True when no array or object in `text` lies deeper than `limit` levels. Linear; strings are
// skipped, so brackets inside them do not count.
bool nestsWithin(std::string_view text, std::size_t limit);

// The parsed value, or nothing when the text is not JSON or nests deeper than `limit`.
std::optional<nlohmann::json> parseJson(std::string_view text, std::size_t limit = kDeepestJson);

}  // namespace tessaly
