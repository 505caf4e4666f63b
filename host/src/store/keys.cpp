#include "store/keys.hpp"

namespace tessaly::store {

namespace {

bool keepsInKey(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool continuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many continuation bytes a UTF-8 lead byte announces; 0 for a byte that starts no sequence.
std::size_t continuationsOf(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

}  // namespace

std::string makeKey(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i++]);
        if (keepsInKey(c)) {
            key.push_back(static_cast<char>(c));
            continue;
        }
        // A non-ASCII character becomes one "_" however many bytes it takes; a byte that
        // belongs to no character (text in another encoding) is a character of its own.
        key.push_back('_');
        for (std::size_t more = continuationsOf(c);
             more > 0 && i < text.size() && continuesCharacter(static_cast<unsigned char>(text[i]));
             --more) {
            ++i;
        }
    }
    return key;
}

bool isAcceptedKey(std::string_view key) {
    return !key.empty() && key.front() != '.' && makeKey(key) == key;
}

}  // namespace tessaly::store
