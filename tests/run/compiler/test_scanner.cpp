// Scanner tests: sources cut into token sequences (kinds, values, texts, positions) and every
// lexical message with the column it points at.
#include "console/run/compiler/scanner.h"
#include "tests/support/scratch.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// scan() turns a source into a list of strings that the tests compare as text, and opens and
// closes the source itself. Tests that call next_token directly write and open the file on their
// own and leave the closing to TearDown.
class ScannerTest : public ::testing::Test {
  protected:
    SCRATCH scratch{"scanner"};
    void SetUp() override { ASSERT_FALSE(scratch.dir.empty()); }
    // The result is ignored: after scan() nothing is open any more and close_source gives -1.
    void TearDown() override { close_source(); }
    std::string path() const { return scratch.path("source.txt"); }
    void write_source(const std::string &text) { ASSERT_TRUE(write_file(path(), text)); }
    // Scans the whole text; every token as "kind" plus ":value" for numbers and ":text" for
    // identifiers and strings, "@line.column" after each; an error as "ERROR message@line.column".
    std::vector<std::string> scan(const std::string &text) {
        write_source(text);
        std::vector<std::string> tokens;
        if (open_source(path().c_str()) != 0) {
            tokens.push_back("OPEN FAILED");
            return tokens;
        }
        // The bound ends a scan that never reaches TOKEN_END, so a scanner stuck at one place
        // gives a failing comparison and not a hanging test.
        for (int i = 0; i < 100000; i++) {
            // An error ends the list, which lets LexicalMessages look at the last entry alone.
            if (next_token() != 0) {
                tokens.push_back(std::string("ERROR ") + std::string(compile_error.message) +
                                 std::string("@") + std::to_string(compile_error.position.line) +
                                 std::string(".") + std::to_string(compile_error.position.column));
                break;
            }
            // The kind is written as its number, so reordering the token kinds changes the
            // expected texts below: 0 is an identifier, 1 a number, 2 a string and 42 the end.
            std::string t = std::to_string(current_token.kind);
            if (current_token.kind == TOKEN_NUMBER) {
                t += ":";
                t += std::to_string(current_token.value);
            }
            if (current_token.kind == TOKEN_IDENTIFIER || current_token.kind == TOKEN_STRING)
                t += std::string(":") + std::string(current_token.text);
            t += "@";
            t += std::to_string(current_token.position.line);
            t += ".";
            t += std::to_string(current_token.position.column);
            tokens.push_back(t);
            if (current_token.kind == TOKEN_END) break;
        }
        close_source();
        return tokens;
    }
    std::string folder;
};

std::string join(const std::vector<std::string> &parts) {
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : " ") + p;
    return s;
}

struct CASE {
    const char *source;
    const char *tokens;
};

TEST_F(ScannerTest, TokenSequences) {
    const CASE cases[] = {
        {"", "42@1.1"},
        {"\n", "42@2.1"},
        {"abc", "0:abc@1.1 42@1.4"},
        {"a//b", "0:a@1.1 42@1.5"},
        {"a // comment\r\nb", "0:a@1.1 0:b@2.1 42@2.2"},
        {"a // c\rb c", "0:a@1.1 0:b@1.8 0:c@1.10 42@1.11"},
        {"a /* b */", "0:a@1.1 18@1.3 17@1.4 0:b@1.6 17@1.8 18@1.9 42@1.10"},
        {"x+++y", "0:x@1.1 11@1.2 13@1.4 0:y@1.5 42@1.6"},
        {"a<=b a=<b", "0:a@1.1 24@1.2 0:b@1.4 0:a@1.6 29@1.7 25@1.8 0:b@1.9 42@1.10"},
        {"[](){},;", "3@1.1 4@1.2 5@1.3 6@1.4 7@1.5 8@1.6 9@1.7 10@1.8 42@1.9"},
        {"++ += + -- -= -", "11@1.1 12@1.4 13@1.7 14@1.9 15@1.12 16@1.15 42@1.16"},
        {"* / % || | && &", "17@1.1 18@1.3 19@1.5 20@1.7 21@1.10 22@1.12 23@1.15 42@1.16"},
        {"<= < >= > == = != !",
         "24@1.1 25@1.4 26@1.6 27@1.9 28@1.11 29@1.14 30@1.16 31@1.19 42@1.20"},
        {"break continue else for func if proc return var while",
         "32@1.1 33@1.7 34@1.16 35@1.21 36@1.25 37@1.30 38@1.33 39@1.38 40@1.45 41@1.49 42@1.54"},
        {"While WHILE if$ image Data colors",
         "0:While@1.1 0:WHILE@1.7 0:if$@1.13 0:image@1.17 0:Data@1.23 0:colors@1.28 42@1.34"},
        {"count$ a$b x_1", "0:count$@1.1 0:a$@1.8 0:b@1.10 0:x_1@1.12 42@1.15"},
        {"2147483647 0 0x0 0xFFFFFFFF 0X7fffffff 0x80000000",
         "1:2147483647@1.1 1:0@1.12 1:0@1.14 1:-1@1.18 1:2147483647@1.29 1:-2147483648@1.40 "
         "42@1.50"},
        {"12ab 0x1g", "1:12@1.1 0:ab@1.3 1:1@1.6 0:g@1.9 42@1.10"},
        {"\"\" \"a//b;\" \"\xe9\xff\"", "2:@1.1 2:a//b;@1.4 2:\xe9\xff@1.12 42@1.16"},
        {"\tx\n\t\ty", "0:x@1.2 0:y@2.3 42@2.4"},
        {"a\x01\x1f b", "0:a@1.1 0:b@1.5 42@1.6"},
        {"a\x7f", "0:a@1.1 ERROR syntax error@1.2"},
        {"a\n\nb\n", "0:a@1.1 0:b@3.1 42@4.1"},
    };
    for (const CASE &c : cases) EXPECT_EQ(join(scan(c.source)), c.tokens) << c.source;
}

TEST_F(ScannerTest, LexicalMessages) {
    // 510 letters and a closing $ still fit, a 511th letter does not; a string may hold 511
    // characters.
    const std::string long_identifier(510, 'a');
    const std::string long_string(511, 's');
    // Names, strings and hex numbers that are too long are reported at the first character beyond
    // the limit: the ninth digit of 0x123456789 stands at column 11. A decimal number that is too
    // large is reported at its start, an unclosed string where its line ends.
    const struct {
        std::string source;
        std::string last;
    } cases[] = {
        {"a $b", "ERROR syntax error@1.3"},
        {"x\n  _y", "ERROR syntax error@2.3"},
        {"#", "ERROR syntax error@1.1"},
        {"a.b", "ERROR syntax error@1.2"},
        {"\x80", "ERROR syntax error@1.1"},
        {" " + long_identifier + "b", "ERROR identifier is too long@1.512"},
        {"x 2147483648", "ERROR number is too large, maximum is 2147483647@1.3"},
        {"99999999999", "ERROR number is too large, maximum is 2147483647@1.1"},
        {"  007", "ERROR leading zeroes are not allowed@1.4"},
        {"0x", "ERROR hex number expected, example: 0xFFD2@1.3"},
        {"0xg", "ERROR hex number expected, example: 0xFFD2@1.3"},
        {"0x123456789", "ERROR hex number is too long, max 8 digits@1.11"},
        {"\"abc\nx\"", "ERROR string is not closed@1.5"},
        {"\"abc\r\n", "ERROR string is not closed@1.5"},
        {"\"abc", "ERROR string is not closed@1.5"},
        {"\"" + long_string + "x\"", "ERROR string is too long@1.513"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> tokens = scan(c.source);
        ASSERT_FALSE(tokens.empty());
        // The source is cut to 40 characters to keep the long cases from flooding the failure
        // message.
        EXPECT_EQ(tokens.back(), c.last) << c.source.substr(0, 40);
    }
    // Limits that still pass.
    EXPECT_EQ(scan(long_identifier + "$").front(), "0:" + long_identifier + "$@1.1");
    EXPECT_EQ(scan("\"" + long_string + "\"").front(), "2:" + long_string + "@1.1");
}

TEST_F(ScannerTest, ClearsTokenFieldsAndError) {
    write_source("12 abc \"s\" ;");
    ASSERT_EQ(open_source(path().c_str()), 0);
    // Plants a message for the next call to clear; without it the check for an empty message would
    // prove little.
    set_compile_error("stale");
    ASSERT_EQ(next_token(), 0);
    EXPECT_EQ(compile_error.message[0], 0);
    EXPECT_EQ(current_token.value, 12);
    ASSERT_EQ(next_token(), 0);
    // The 12 of the token before must not show through in an identifier.
    EXPECT_EQ(current_token.value, 0);
    EXPECT_STREQ(current_token.text, "abc");
    EXPECT_EQ(current_token.length, 3);
    ASSERT_EQ(next_token(), 0);
    EXPECT_STREQ(current_token.text, "s");
    ASSERT_EQ(next_token(), 0);
    EXPECT_EQ(current_token.kind, TOKEN_SEMICOLON);
    EXPECT_STREQ(current_token.text, "");
}

TEST_F(ScannerTest, LongLines) {
    // Every line that fits the reader's buffer is accepted wherever it lies in the file.
    std::string text;
    // The short lines, 10 * 3 + 30 * 4 = 150 bytes, move the long ones away from the start of the
    // file.
    for (int i = 0; i < 40; i++) {
        text += "a";
        text += std::to_string(i);
        text += "\n";
    }
    std::string long_line = std::string("b") + std::string(8000, ' ') + "c\n";
    for (int i = 0; i < 5; i++) text += long_line;
    std::vector<std::string> tokens = scan(text);
    // One token from each short line, b and c from each of the five long lines, and the end.
    ASSERT_EQ(tokens.size(), 40u + 10u + 1u);
    EXPECT_EQ(tokens[41], "0:c@41.8002");
    EXPECT_EQ(tokens.back(), "42@46.1");
    // A line longer than the buffer fails, on its first line or later.
    std::string too_long = std::string("x") + std::string(9000, ' ') + "y\n";
    // The column is 8193 in each failing case of this test, whatever the place of the line in the
    // file or the token being read.
    EXPECT_EQ(scan(too_long).back(), "ERROR source line is too long@1.8193");
    tokens = scan("a\nb\n" + too_long);
    EXPECT_EQ(tokens.back(), "ERROR source line is too long@3.8193");
    // The same in a comment.
    EXPECT_EQ(scan(std::string("// ") + std::string(9000, 'z') + "\n").back(),
              "ERROR source line is too long@1.8193");
    // And in a string literal that crosses the end of the buffer: the line is too long, the
    // string is not unclosed.
    EXPECT_EQ(scan(std::string(8170, ' ') + "\"" + std::string(40, 'a') + "\"\n").back(),
              "ERROR source line is too long@1.8193");
}

TEST_F(ScannerTest, OpenAndCloseResults) {
    EXPECT_EQ(open_source((folder + "/missing.txt").c_str()), -1);
    // A failed open leaves nothing to close.
    EXPECT_EQ(close_source(), -1);
    write_source("x");
    EXPECT_EQ(open_source(path().c_str()), 0);
    EXPECT_EQ(close_source(), 0);
    EXPECT_EQ(close_source(), -1);
    // A folder opens but cannot be read.
    EXPECT_EQ(open_source(folder.c_str()), -1);
}

TEST_F(ScannerTest, NestingGuard) {
    write_source("x");
    ASSERT_EQ(open_source(path().c_str()), 0);
    ASSERT_EQ(next_token(), 0);
    for (int i = 0; i < MAX_NESTING; i++) ASSERT_EQ(enter_nesting(), 0);
    // MAX_NESTING levels pass and the next one is refused.
    EXPECT_EQ(enter_nesting(), -1);
    EXPECT_STREQ(compile_error.message, "program is nested too deeply");
    leave_nesting();
    // One leave makes room for one level, which shows that the refused attempt was not counted:
    // had it raised the depth, this call would fail too.
    EXPECT_EQ(enter_nesting(), 0);
    // A new source starts at depth 0 again.
    ASSERT_EQ(open_source(path().c_str()), 0);
    // The depth stood at its limit when the source was opened again, without a close in between,
    // so these calls pass only if open_source itself resets it.
    for (int i = 0; i < MAX_NESTING; i++) ASSERT_EQ(enter_nesting(), 0);
}

} // namespace
