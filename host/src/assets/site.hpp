#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::assets {

// One file of the built site as it is held in the executable.
struct SiteFile {
    std::string_view path;  // without the leading "/", e.g. "r/fd/index.html"
    const unsigned char* data;
    std::size_t storedSize;
    std::size_t size;  // after inflating
    bool compressed;   // zlib stream; already compressed formats are stored as they are
};

// The served files, sorted by path.
class Site {
  public:
    explicit Site(std::span<const SiteFile> files) : files_(files) {}

    bool contains(std::string_view path) const { return find(path) != nullptr; }
    // The file's bytes, or nothing when it is not held or its stored bytes do not inflate.
    std::optional<std::string> read(std::string_view path) const;

  private:
    const SiteFile* find(std::string_view path) const;

    std::span<const SiteFile> files_;
};

// The site compiled into this executable.
const Site& builtInSite();

}  // namespace tessaly::assets
