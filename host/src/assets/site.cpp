/*
 * Finds files in a sorted table by binary search and returns a copy of their bytes, inflating
 * those stored compressed.
 */
#include "assets/site.hpp"

#include <zlib.h>

#include <algorithm>

namespace tessaly::assets {

const SiteFile* Site::find(std::string_view path) const {
    auto it =
        std::lower_bound(files_.begin(), files_.end(), path,
                         [](const SiteFile& file, std::string_view p) { return file.path < p; });
    // The search gives the first entry not below the path, which may be another file or the end.
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> Site::read(std::string_view path) const {
    const SiteFile* file = find(path);
    if (!file) return std::nullopt;
    if (!file->compressed)
        return std::string(reinterpret_cast<const char*>(file->data), file->size);

    std::string bytes(file->size, '\0');
    uLongf written = static_cast<uLongf>(bytes.size());
    // written goes in as the buffer's capacity and comes back as the inflated count, which must
    // equal the recorded size.
    int status = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &written, file->data,
                            static_cast<uLong>(file->storedSize));
    if (status != Z_OK || written != bytes.size()) return std::nullopt;
    return bytes;
}

}  // namespace tessaly::assets
