/*
 * Refuses JSON text that nests too deeply with one pass over its bytes, then parses the rest
 * without exceptions.
 */
#include "core/json_text.hpp"

namespace tessaly {

bool nestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned depth; parseJson still
                // refuses such text when it parses.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parseJson(std::string_view text, std::size_t limit) {
    if (!nestsWithin(text, limit)) return std::nullopt;
    // With false for exceptions, bad text comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace tessaly
