#include "store/keys.hpp"

namespace tessaly::store {

namespace {

bool keepsInKey(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Continuation bytes of a UTF-8 sequence, so a non-ASCII character turns into one "_".
bool continuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string makeKey(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (unsigned char c : text) {
        if (keepsInKey(c)) {
            key.push_back(static_cast<char>(c));
        } else if (!continuesCharacter(c)) {
            key.push_back('_');
        }
    }
    return key;
}

bool isAcceptedKey(std::string_view key) {
    return !key.empty() && key.front() != '.' && makeKey(key) == key;
}

}  // namespace tessaly::store
