#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/path_text.hpp"
#include "platform/files.hpp"

namespace tessaly::testing {

// A fresh folder in the temporary folder, removed with everything in it when the test ends.
class WinTempFolder {
  public:
    WinTempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("tessaly-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~WinTempFolder() { platform::removeTree(path_.parent_path(), utf8Of(path_.filename())); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A name with characters from outside the Basic Multilingual Plane (surrogate pairs in UTF-16).
inline const std::string kWideName = "r\xC3\xA4um-\xF0\x9F\x98\x80-\xF0\x9D\x84\x9E";

// Makes `link` a directory symbolic link, else a junction, to `target`; false when this system
// can make neither (Wine before 9 only pretends to).
bool makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace tessaly::testing
