#include "store/keys.hpp"

#include <gtest/gtest.h>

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
