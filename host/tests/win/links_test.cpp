// Opening an address: where the system cannot, the page gets the system's sentence and no
// dialog of the system's own shows.

#include "platform/links.hpp"

#include <gtest/gtest.h>

TEST(WindowsLinks, AnAddressNothingOpensGivesTheSystemsSentence) {
    auto error = tessaly::platform::openInBrowser("tessaly-no-such-scheme:nothing");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}
