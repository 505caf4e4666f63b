#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

// White space as a pasted path or an engine line may carry it: ASCII's six, and the Unicode
// spaces in UTF-8 (no-break, the typographic spaces, line and paragraph separators, ideographic,
// and the byte-order mark an editor leaves in front).

// The length in bytes of the white-space character at `at`, or 0 when none starts there.
std::size_t blankAt(std::string_view text, std::size_t at);

// The text without white space at either end.
std::string trimBlanks(std::string_view text);

// The text with its white-space runs turned into single blanks and none at either end.
std::string collapseBlanks(std::string_view text);

}  // namespace tessaly
