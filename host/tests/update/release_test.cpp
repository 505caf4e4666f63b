/*
 * Pins down which version texts count as newer and what a manifest must hold before it is used.
 * Both are tables of inputs with their expected results, where the refused manifests must also
 * give the exact message. Text that is not a plain version number is never newer, so a malformed
 * offer cannot start an update.
 */
#include "update/release.hpp"

#include <gtest/gtest.h>

using tessaly::update::isNewer;
using tessaly::update::readManifest;

TEST(Versions, NewerMeansGreaterNumbers) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.3.11", "0.3.10", true},   {"0.3.9", "0.3.10", false},
        {"0.3.10", "0.3.10", false},  {"0.4", "0.3.10", true},
        {"0.4", "0.4.0", false},      {"1.0.0", "0.99.99", true},
        {"0.3.10.1", "0.3.10", true}, {"", "0.3.10", false},
        {"v0.4.0", "0.3.10", false},  {"0.4.0-beta", "0.3.10", false},
        {"0..4", "0.3.10", false},    {"0.4.", "0.3.10", false},
        {"0.04", "0.3.10", false},    {"99999999999999999999999", "0.3.10", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}

TEST(Manifest, ReadsThePlatformsPackage) {
    // The wanted platform comes second, so a reader that took the first entry would return the
    // Windows package.
    auto release = readManifest(
        R"({"version":"0.4.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{
            "windows-x86_64":{"url":"https://x/w.exe","signature":"w"},
            "linux-x86_64":{"url":"https://x/l.tar.gz","signature":"sig"}}})",
        "linux-x86_64");
    ASSERT_TRUE(release.isOk()) << release.error();
    EXPECT_EQ(release.value().version, "0.4.0");
    EXPECT_EQ(release.value().url, "https://x/l.tar.gz");
    EXPECT_EQ(release.value().signature, "sig");
}

TEST(Manifest, RefusesWhatItCannotUse) {
    // A usable package entry, so the cases built on it can fail only for their version.
    const char* offer = R"("platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s"}})";
    struct Case {
        std::string text;
        const char* message;
    };
    // The version must be a string and a number in form: 4 without quotes fails, and so does
    // "../../x", which would be a path if used as a folder name. A package needs both address and
    // signature.
    const Case cases[] = {
        {"<html>", "The update manifest is not a JSON object."},
        {"[1]", "The update manifest is not a JSON object."},
        {std::string("{") + offer + "}", "The update manifest names no version number."},
        {std::string(R"({"version":"../../x",)") + offer + "}",
         "The update manifest names no version number."},
        {std::string(R"({"version":4,)") + offer + "}",
         "The update manifest names no version number."},
        {R"({"version":"0.4.0","platforms":{}})",
         "The update manifest offers no package for linux-x86_64."},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "The update manifest offers no package for linux-x86_64."},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":"https://x"}})",
         "The update manifest offers no package for linux-x86_64."},
    };
    for (const Case& c : cases) {
        auto release = readManifest(c.text, "linux-x86_64");
        ASSERT_FALSE(release.isOk()) << c.text;
        EXPECT_EQ(release.error(), c.message) << c.text;
    }
}
