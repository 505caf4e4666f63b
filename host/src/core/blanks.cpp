/*
 * Finds and removes white space in UTF-8 text: trimBlanks and collapseBlanks walk forwards and ask
 * blankAt how many bytes to skip, 0 meaning a byte to keep.
 */
#include "core/blanks.hpp"

#include <array>

namespace tessaly {

namespace {

// The multi-byte white-space characters, in UTF-8.
constexpr std::array<std::string_view, 20> kWideBlanks = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
};

}  // namespace

std::size_t blankAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
    // An ASCII byte cannot begin a character of the table, so ordinary text skips the search.
    if (static_cast<unsigned char>(c) < 0x80) return 0;
    for (auto blank : kWideBlanks) {
        if (text.substr(at).starts_with(blank)) return blank.size();
    }
    return 0;
}

std::string trimBlanks(std::string_view text) {
    std::size_t first = 0;
    while (std::size_t n = blankAt(text, first)) first += n;
    // Scanned forwards, so a blank's bytes are never mistaken for the end of another character.
    std::size_t end = first;
    for (std::size_t i = first; i < text.size();) {
        if (std::size_t n = blankAt(text, i)) {
            i += n;
            continue;
        }
        ++i;
        // end follows the last byte that is not blank: " a b " gives first 1 and end 4, so "a b"
        // is returned, while blank text leaves end at first and gives an empty string.
        end = i;
    }
    return std::string(text.substr(first, end - first));
}

std::string collapseBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = blankAt(text, i)) {
            // A run before any output is forgotten, and one at the end never meets the byte that
            // would write its blank.
            gap = !out.empty();
            i += n;
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace tessaly
