#pragma once

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "assets/site.hpp"

// A site held the way the generated source holds it: sorted, deflated where it says so.
class FixtureSite {
  public:
    explicit FixtureSite(const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) {
            bool deflate = !path.ends_with(".png");
            std::string stored = deflate ? compressed(bytes) : bytes;
            const auto& kept = storage_.emplace_back(std::move(stored));
            paths_.push_back(path);
            files_.push_back({paths_.back(), reinterpret_cast<const unsigned char*>(kept.data()),
                              kept.size(), bytes.size(), deflate});
        }
    }

    tessaly::assets::Site site() const { return tessaly::assets::Site(files_); }

    // Breaks the stored bytes of a deflated file, as a damaged executable would hold them.
    void damage(std::size_t index) { files_[index].storedSize /= 2; }

  private:
    static std::string compressed(const std::string& bytes) {
        uLongf size = compressBound(static_cast<uLong>(bytes.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  9);
        out.resize(size);
        return out;
    }

    std::deque<std::string> storage_;
    std::deque<std::string> paths_;
    std::vector<tessaly::assets::SiteFile> files_;
};
