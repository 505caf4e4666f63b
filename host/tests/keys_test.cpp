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
