#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessaly::update {

struct FetchRules {
    std::size_t maxBytes;
    long connectSeconds = 20;
    long stallSeconds = 30;  // a transfer slower than 1 KiB/s for this long is given up
    long totalSeconds;
    long redirects = 5;
    // Plain http to a loopback address; for the tests' own server, never in a shipped build.
    bool loopbackHttp = false;
};

// Fetches `url` over HTTPS into memory, handing each piece to `onPiece` as it arrives. Fails with
// a sentence on a refused address, a transfer error, an error status, a body over the limit, or
// when `cancelled` becomes true.
Result<std::string> fetch(const std::string& url, const FetchRules& rules,
                          const std::function<void(std::string_view)>& onPiece,
                          const std::atomic<bool>& cancelled);

}  // namespace tessaly::update
