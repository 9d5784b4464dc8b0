// Text conversion between the console's 8-bit set and UTF-8: every 8-bit character has its
// UTF-8 form, what the set lacks and broken sequences are dropped, and output is never cut in
// the middle of a character.
#include "console/lib/utf8.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The strict decoder against Python's UTF-8 codec, over random byte strings shaped like UTF-8
// (lead bytes of every length, continuation bytes, the edges of overlong forms, surrogates and
// U+10FFFF) and the plain cases of the table.
TEST(Text, StrictDecodingAgreesWithPythonsCodec) {
    std::vector<std::vector<uint8_t>> cases = {
        {},
        {'a'},
        {0xC3, 0xA9},
        {0xC0, 0xA0},             // overlong blank
        {0xE0, 0x9F, 0xBF},       // overlong below U+0800
        {0xED, 0xA0, 0x80},       // a surrogate
        {0xF4, 0x8F, 0xBF, 0xBF}, // U+10FFFF
        {0xF4, 0x90, 0x80, 0x80}, // beyond
        {0xE2, 0x82},             // cut short
        {0x80},
        {0xFF},
    };
    const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF,
                                   0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> bytes;
        int n = 1 + int((seed = seed * 1103515245 + 12345) >> 16) % 6;
        for (int j = 0; j < n; j++) {
            seed = seed * 1103515245 + 12345;
            bytes.push_back(interesting[(seed >> 16) % sizeof interesting]);
        }
        cases.push_back(bytes);
    }
    std::string input;
    for (const auto &c : cases) {
        for (uint8_t b : c)
            input += "0123456789abcdef"[b >> 4], input += "0123456789abcdef"[b & 15];
        input += '\n';
    }
    // Python prints, per line, the code points in hex, or "invalid".
    PROGRAM_RUN how;
    how.input = input;
    PROGRAM_RESULT python =
        run_program({"/usr/bin/python3", "-c",
                     "import sys\n"
                     "for line in sys.stdin:\n"
                     "    try: t = bytes.fromhex(line.strip()).decode('utf-8')\n"
                     "    except UnicodeDecodeError: print('invalid'); continue\n"
                     "    print(' '.join('%x' % ord(c) for c in t))\n"},
                    how);
    ASSERT_EQ(python.status, 0) << python.err;
    std::string ours;
    for (const auto &c : cases) {
        std::string line;
        bool valid = true, wide = false;
        for (size_t at = 0; at < c.size();) {
            uint32_t code;
            int length = utf8_character(c.data() + at, c.size() - at, &code);
            if (length == 0) {
                valid = false;
                break;
            }
            char hex[16];
            snprintf(hex, sizeof hex, "%s%x", line.empty() ? "" : " ", code);
            line += hex;
            wide |= length > 1;
            at += size_t(length);
        }
        ours += valid ? line + "\n" : "invalid\n";
        EXPECT_EQ(is_utf8_text(c.data(), c.size()), valid && wide ? 1 : 0);
    }
    EXPECT_EQ(ours, python.out);
}

TEST(Text, DesktopTextKeepsUtf8AndConvertsEightBitText) {
    char out[16];
    struct CASE {
        const char *text;
        int size;
        const char *expected;
    } cases[] = {
        {"caf\xc3\xa9.png", 16, "caf\xc3\xa9.png"}, // a UTF-8 file name stays as it is
        {"caf\xe9.png", 16, "caf\xc3\xa9.png"},     // 8-bit text is converted
        {"plain", 16, "plain"},
        {"ab\xc3\xa9", 4, "ab"}, // never cut inside a character
        {"\xe2\x82\xac!", 16, "\xe2\x82\xac!"},
        {"", 16, ""},
    };
    for (const CASE &c : cases) {
        int n = text_to_utf8(c.text, out, c.size);
        EXPECT_STREQ(out, c.expected) << c.text;
        EXPECT_EQ(n, int(strlen(c.expected)));
    }
}
