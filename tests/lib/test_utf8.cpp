// Text conversion between the console's 8-bit set and UTF-8: every 8-bit character has its
// UTF-8 form, what the set lacks and broken sequences are dropped, and output is never cut in
// the middle of a character.
#include "console/lib/utf8.h"

#include <gtest/gtest.h>

TEST(Text, ConsoleAndUtf8Conversions) {
    char out[64];
    EXPECT_EQ(console_to_utf8("a\xff\x80", out, sizeof out), 5);
    EXPECT_STREQ(out, "a\xc3\xbf\xc2\x80");
    // Characters outside the 8-bit set and broken sequences are dropped.
    utf8_to_console("\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80-\xc3-\x80x", out, sizeof out);
    EXPECT_STREQ(out, "\xe9----x");
    utf8_to_console("\xc0\xa0z", out, sizeof out); // an overlong encoding of a blank
    EXPECT_STREQ(out, "z");
    EXPECT_EQ(console_to_utf8("\xe9\xe9\xe9", out, 5), 4); // cut before a split character
}
