/*
 * Checks how an address of the app turns into an answer: the path is decoded, matched to a file
 * with fallbacks for pages, and served with a content type and the security policy. The lookup,
 * the decoding, the policy and the types are tested alone first, the lookup against a plain set of
 * names. The Respond tests then put them together over a small site, including which addresses
 * count as pages and what a damaged file gives.
 */
#include "assets/routing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "site_fixture.hpp"

using tessaly::assets::contentSecurityPolicy;
using tessaly::assets::contentType;
using tessaly::assets::lookupPage;
using tessaly::assets::percentDecode;
using tessaly::assets::respond;
using tessaly::assets::servesPage;

namespace {

// The transparent std::less<> lets contains take a string_view; with the default comparison lookup
// would not compile.
const std::set<std::string, std::less<>> kServed{
    "index.html", "open/index.html",   "r/fd/index.html", "r/vue.js/index.html",
    "about.html", "assets/tessaly.js", "code/fd/3.json",  "fonts/sans.woff2",
};

// lookupPage learns about files only through this callback, so the fallback order can be tested
// without building a site.
std::optional<std::string> lookup(std::string_view path) {
    return lookupPage(path, [](std::string_view p) { return kServed.contains(p); });
}

}  // namespace

TEST(PageLookup, FindsEachPathByTheFallbackOrder) {
    struct Case {
        const char* request;
        const char* served;
    };
    // A path can match as it stands, as a directory with an index.html, or with ".html" added, as
    // "/about" does. The home page is the last resort, and a missing ".html" file gets it too.
    const Case cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/open/", "open/index.html"},
        {"/open", "open/index.html"},
        {"/r/fd", "r/fd/index.html"},
        {"/r/fd/", "r/fd/index.html"},
        {"/r/fd/index.html", "r/fd/index.html"},
        {"/r/vue.js", "r/vue.js/index.html"},  // a dot in a slug is not a file extension
        {"/about", "about.html"},
        {"/assets/tessaly.js", "assets/tessaly.js"},
        {"/code/fd/3.json", "code/fd/3.json"},
        {"/r/nothing/", "index.html"},  // a page that names no file gives the home page
        {"/r/nothing", "index.html"},
        {"/missing.html", "index.html"},
        {"/r/fd//", "index.html"},  // only one trailing slash is dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(c.request), std::optional<std::string>(c.served)) << c.request;
    }
}

// Falling back to the home page here would hand HTML to code that asked for a script, data or a
// font.
TEST(PageLookup, MissingFilesOfOtherKindsFindNothing) {
    for (const char* request : {"/assets/missing.js", "/code/fd/99.json", "/fonts/x.woff2"}) {
        EXPECT_EQ(lookup(request), std::nullopt) << request;
    }
}

TEST(PercentDecode, DecodesAndRefusesBrokenEscapes) {
    EXPECT_EQ(percentDecode("/r/a%20b/"), "/r/a b/");
    // Hex digits count in either case: 2e and 2E are both 46, the dot.
    EXPECT_EQ(percentDecode("%2e%2E"), "..");
    // An escape cut short or with digits that are not hex fails the whole string instead of
    // passing through as text.
    EXPECT_EQ(percentDecode("/a%2"), std::nullopt);
    EXPECT_EQ(percentDecode("/a%zz"), std::nullopt);
}

TEST(ContentSecurityPolicy, AllowsOnlyTheAppsOwnOriginAndInlineStyle) {
    // The whole string is compared, so a change to the policy has to be made here too. Inline code
    // is allowed for styles but not for scripts. base-uri and form-action need entries of their
    // own because default-src does not cover them.
    EXPECT_EQ(contentSecurityPolicy(),
              "default-src 'self'; connect-src 'self'; script-src 'self'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data:; media-src 'self' blob:; base-uri 'none'; "
              "form-action 'none'");
}

TEST(ContentType, FollowsTheExtension) {
    EXPECT_EQ(contentType("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(contentType("assets/tessaly.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentType("code/fd/3.json"), "application/json; charset=utf-8");
    EXPECT_EQ(contentType("favicon.svg"), "image/svg+xml");
    EXPECT_EQ(contentType("fonts/a.woff2"), "font/woff2");
    EXPECT_EQ(contentType("LICENSE"), "application/octet-stream");
    // Only the last part of the path counts: the dot in "vue.js" belongs to a directory, so "data"
    // has no extension.
    EXPECT_EQ(contentType("r/vue.js/data"), "application/octet-stream");
}

class Respond : public ::testing::Test {
  protected:
    // The icon's first byte is outside ASCII, which shows that a body comes through byte for byte.
    // The escape ends after 89 because P is not a hex digit.
    FixtureSite fixture{{
        {"index.html", "<p>home</p>"},
        {"r/fd/index.html", "<p>fd</p>"},
        {"assets/tessaly.js", "export {};"},
        {"app-icon.png", "\x89PNG"},
    }};
};

TEST_F(Respond, ServesPagesWithThePolicyAndOtherFilesWithTheirType) {
    auto site = fixture.site();
    // The query and the fragment must be cut off before the lookup, which then finds
    // "r/fd/index.html" for "r/fd".
    auto page = respond(site, "app://main/r/fd?tab=code#top");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>fd</p>");
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(std::find(page.headers.begin(), page.headers.end(),
                        std::pair<std::string, std::string>("Content-Security-Policy",
                                                            std::string(contentSecurityPolicy()))),
              page.headers.end());

    // Every answer carries the policy, so a file shown as the page is locked down as one.
    auto script = respond(site, "app://main/assets/tessaly.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "export {};");
    const std::pair<std::string, std::string> policy("Content-Security-Policy",
                                                     std::string(contentSecurityPolicy()));
    // Compares the full list, so an extra header or another order fails as well.
    EXPECT_EQ(script.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", std::string(contentType("a.js"))}, policy}));
    auto missing = respond(site, "app://main/assets/other.js");
    EXPECT_NE(std::find(missing.headers.begin(), missing.headers.end(), policy),
              missing.headers.end());

    // An address with no path after the host means the home page.
    EXPECT_EQ(respond(site, "app://main").body, "<p>home</p>");
    EXPECT_EQ(respond(site, "app://main/app-icon.png").body, "\x89PNG");
}

TEST_F(Respond, AnswersNotFoundForMissingFilesAndOtherHosts) {
    auto site = fixture.site();
    EXPECT_EQ(respond(site, "app://main/assets/other.js").status, 404);
    // "mainx" begins with "main", so comparing only the start of the address would wrongly accept
    // it.
    EXPECT_EQ(respond(site, "app://mainx/").status, 404);
    EXPECT_EQ(respond(site, "app://other/index.html").status, 404);
    // A path that cannot be decoded is answered like a missing file.
    EXPECT_EQ(respond(site, "app://main/%zz").status, 404);
    EXPECT_EQ(respond(site, "app://main/no/such/page/").body, "<p>home</p>");
}

TEST_F(Respond, OnlyTheSitesPagesMayCallTheHost) {
    auto site = fixture.site();
    // The last two name no file in this site but are answered with the home page, so they count as
    // pages as well.
    for (const char* page : {"app://main/", "app://main", "app://main/r/fd/?x=1",
                             "app://main/open/", "app://main/no/such/page/"}) {
        EXPECT_TRUE(servesPage(site, page)) << page;
    }
    // A file that exists is not enough: the script and the icon are served, yet they are not
    // pages.
    for (const char* other :
         {"app://main/assets/tessaly.js", "app://main/app-icon.png", "app://main/code/fd/0.json",
          "app://mainx/", "about:blank", "https://example.org/"}) {
        EXPECT_FALSE(servesPage(site, other)) << other;
    }
}

TEST_F(Respond, ReportsADamagedFileInsteadOfServingIt) {
    // The index counts from 0 in sorted order, so adding a file whose name sorts earlier means
    // changing this number.
    fixture.damage(1);  // "assets/tessaly.js" sorts after "app-icon.png"
    EXPECT_EQ(respond(fixture.site(), "app://main/assets/tessaly.js").status, 500);
}
