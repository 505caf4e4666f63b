/*
 * Joins the configured product name and version with one space.
 */
#include "version.hpp"

#include "build_config.hpp"

namespace tessaly {

std::string productBanner() { return std::string(config::kProductName) + " " + config::kVersion; }

}  // namespace tessaly
