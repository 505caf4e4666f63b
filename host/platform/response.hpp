#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform {

// An answer to a request on the pages' scheme, as a web server would give it.
struct Response {
    int status;
    std::string reason;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
    std::string body;
};

}  // namespace tessaly::platform
