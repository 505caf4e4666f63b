/*
 * Pins the exact banner text, so a new version needs it changed here.
 */
#include "version.hpp"

#include <gtest/gtest.h>

TEST(Version, BannerCarriesProductAndVersion) {
    EXPECT_EQ(tessaly::productBanner(), "Tessaly 0.3.10");
}
