#pragma once

#include <string>

namespace tessaly {

// "Tessaly 0.3.10": the product and version as the host reports them.
std::string productBanner();

}  // namespace tessaly
