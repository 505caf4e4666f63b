/*
 * Pins down which addresses openLink hands to the opener it is given and what comes back: a null
 * value when the opener returns nullopt, the opener's own text as the error when it returns a
 * string.
 */
#include "commands/open_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaly::commands::openLink;

TEST(OpenLink, HandsOnlyWebAddressesToTheOpener) {
    std::vector<std::string> opened;
    auto opener = [&](const std::string& url) -> std::optional<std::string> {
        opened.push_back(url);
        return std::nullopt;
    };
    for (const char* url : {"https://tessaly.dev/", "http://example.com/a?b"}) {
        auto result = openLink(url, opener);
        ASSERT_TRUE(result.isOk()) << url;
        EXPECT_TRUE(result.value().is_null());
    }
    // Matching is strict: an upper-case scheme, a leading space and a bare "https:" are refused
    // like a foreign scheme.
    for (const char* url : {"file:///etc/passwd", "HTTPS://tessaly.dev/", "javascript:alert(1)",
                            " https://tessaly.dev/", "app://main/", "https:", ""}) {
        auto result = openLink(url, opener);
        ASSERT_FALSE(result.isOk()) << url;
        EXPECT_EQ(result.error(), "Only links to the web open from here.");
    }
    // A refused address must not reach the opener either, which its error alone would not show.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://tessaly.dev/", "http://example.com/a?b"}));
}

TEST(OpenLink, PassesTheOpenersErrorOn) {
    auto result = openLink("https://tessaly.dev/", [](const std::string&) {
        return std::optional<std::string>("Operation not supported");
    });
    ASSERT_FALSE(result.isOk());
    EXPECT_EQ(result.error(), "Operation not supported");
}
