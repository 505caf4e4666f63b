#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::update {

// What the site's update manifest offers one platform.
struct Release {
    std::string version;
    std::string url;        // the package's address
    std::string signature;  // the text of its minisign signature file
};

// Reads the manifest {version, notes, pub_date, platforms: {target: {url, signature}}}.
Result<Release> readManifest(std::string_view text, std::string_view platform);

// The trusted comment a release's signature must carry, "tessaly {version} {file}" with the
// file's name from the end of its address: the signature then vouches for this file as this
// version, not merely for some file the key once signed.
std::string expectedComment(const Release& release);

// True when `candidate` is a greater dotted version than `current` ("0.3.10" < "0.3.11" <
// "0.4"); a candidate that is not made of dot-separated numbers never is.
bool isNewer(std::string_view candidate, std::string_view current);

}  // namespace tessaly::update
