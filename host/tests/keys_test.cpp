#include "store/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/blanks.hpp"
#include "store/identity.hpp"

using tessaly::store::isAcceptedKey;
using tessaly::store::makeKey;

TEST(MakeKey, ReplacesEveryCharacterOutsideTheSafeSet) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"sharkdp/fd", "sharkdp_fd"},
        {"my repo", "my_repo"},
        {"C:\\src\\tool", "C__src_tool"},
        {"https://github.com/a/b.git", "https___github.com_a_b.git"},
        {"caf\xC3\xA9", "caf_"},             // one non-ASCII letter, one "_"
        {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two three-byte letters
        {"\xF0\x9F\x98\x80!", "__"},         // a four-byte letter and "!"
        {"Abc-09._x", "Abc-09._x"},          // left as it is
        {"", ""},
        // Bytes that are not part of a well-formed character (a folder name in another
        // encoding) count one each, so a text never loses characters on its way to a key.
        {"\xB5", "_"},
        {"a\x80\x80"
         "b",
         "a__b"},
        {"caf\xE9", "caf_"},
        {"\xE9t\xE9", "_t_"},
        {"\xC3\xA9\xA9", "__"},  // one letter and a stray continuation byte
        {"\xE6\x97", "_"},       // a letter cut short at the end
        {"\xE6\x97"
         "a",
         "_a"},
    };
    for (const Case& c : cases) EXPECT_EQ(makeKey(c.text), c.key) << c.text;
}

TEST(AcceptedKey, RefusesEmptyHiddenAndUnsafeNames) {
    for (const char* key : {"fd", "sharkdp_fd", "a.b", "x-1"}) {
        EXPECT_TRUE(isAcceptedKey(key)) << key;
    }
    for (const char* key :
         {"", ".", "..", ".measuring-17", "a/b", "a b", "..\\x", "caf\xC3\xA9", "/etc"}) {
        EXPECT_FALSE(isAcceptedKey(key)) << key;
    }
}

TEST(SameRepository, OneRepositoryWrittenEveryWayIsOneAndTwoNamesakesAreTwo) {
    using tessaly::store::sameRepository;
    const std::vector<std::pair<std::string, std::string>> same = {
        {"https://github.com/jqlang/jq", "https://GitHub.com/jqlang/jq.git/"},
        {"https://github.com/jqlang/jq", "git@github.com:jqlang/jq.git"},
        {"https://github.com/jqlang/jq", "ssh://git@github.com/jqlang/jq"},
        {"https://github.com/jqlang/jq", "https://me:token@github.com/jqlang/jq"},
        {"/home/a/repos/jq", "/home/a/repos/./jq/"},
        {"/home/a/repos/jq", " /home/a/other/../repos/jq\xC2\xA0"},
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(sameRepository(a), sameRepository(b)) << a << " " << b;
    const std::vector<std::pair<std::string, std::string>> apart = {
        {"/home/a/repos/jq", "/home/a/other/jq"},
        {"https://github.com/jqlang/jq", "https://gitlab.com/jqlang/jq"},
        {"https://github.com/jqlang/jq", "https://github.com/other/jq"},
        // A folder whose name looks like an address is still a folder.
        {"/srv/git@host:jq", "git@host:jq"},
    };
    for (const auto& [a, b] : apart)
        EXPECT_NE(sameRepository(a), sameRepository(b)) << a << " " << b;
}

TEST(SameRepository, AddressesLoseTheirCredentialsAndNameTheirHost) {
    using tessaly::store::addressHost;
    using tessaly::store::withoutCredentials;
    EXPECT_EQ(withoutCredentials("https://me:s3cret@github.com/a/b"), "https://github.com/a/b");
    EXPECT_EQ(withoutCredentials("https://github.com/a/b@c"), "https://github.com/a/b@c");
    EXPECT_EQ(withoutCredentials("git@github.com:a/b.git"), "git@github.com:a/b.git");
    EXPECT_EQ(addressHost("http://127.0.0.1:8080/a/b"), "127.0.0.1:8080");
    EXPECT_EQ(addressHost("git@GitLab.example.org:a/b"), "gitlab.example.org");
    EXPECT_EQ(addressHost("/home/a/repo"), "");
}

TEST(Blanks, TrimsAndCollapsesUnicodeWhiteSpaceButNoOtherCharacter) {
    using tessaly::collapseBlanks;
    using tessaly::trimBlanks;
    const std::vector<std::pair<std::string, std::string>> trims = {
        {" \t a b \n", "a b"},
        {"\xC2\xA0/home/a/repo\xE2\x80\xAF", "/home/a/repo"},  // no-break, narrow
        {"\xEF\xBB\xBF/home/a/caf\xC3\xA9\xE3\x80\x80",
         "/home/a/caf\xC3\xA9"},  // mark, ideographic
        {"\xE2\x80\x83\xE2\x80\xA8", ""},
        {"\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},  // a zero-width space is no white space
    };
    for (const auto& [text, expected] : trims) EXPECT_EQ(trimBlanks(text), expected) << text;
    EXPECT_EQ(collapseBlanks("a\xC2\xA0\xC2\xA0 b\xE3\x80\x80 c "), "a b c");
}
