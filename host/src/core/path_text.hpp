#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

// Paths as the host's text (UTF-8) and back. A path's plain string() is in the system's narrow
// code page, which on Windows cannot hold most names; these keep every character everywhere.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tessaly
