// Randomized compiler tests: mutated and random sources always end in a listing, either after
// a success (with a .run file the loader accepts) or with exactly one compile error, and
// never crash or hang. Extreme nesting ends in a compile error, not in a stack overflow.
#include "console/run/compiler/compiler.h"
#include "console/run/vm/machine.h"
#include "tests/support/scratch.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two complete programs, split only by the comma between the string runs; adjacent literals join
// into one source. Both must compile as they stand, and neither may hold the word ERROR, because
// the listing repeats the source and check() searches a successful listing for it. MutatedSources
// picks with round % 2, so a third program would need that divisor changed too.
const char *const SEEDS[] = {
    "var count, total, names$[3], grid[15];\n"
    "image logo (5 * 2, 4 colors) {\n  \"12X 1\"\n  \" X21 \"\n}\n"
    "data tune { 1 2 \"AB\" 255 0x10 }\n"
    "func add(a, b) { return a + b; }\n"
    "func greet$(who$) { return \"hello \" + who$ + chr$(33); }\n"
    "proc fill_grid() {\n  var i;\n  for (i = 0; i <= 15; i++) { grid[i] = i * i % 7; }\n}\n"
    "proc main() {\n  var s$, k;\n  fill_grid();\n  total = add(3, -4) * 2 / 1;\n"
    "  names$[0] = greet$(\"you\");\n  s$ = left$(names$[0], 5) + str$(total);\n"
    "  while ((k < 10 && total != 0) || 0) { k += 1; if (k == 5) break; else continue; }\n"
    "  if (len(s$) > 3) { print(s$); nl(); }\n  count = logo + tune;\n"
    "  sprite_image(0, logo);\n  at(1, 2); ink(3); paper(0);\n}\n",

    "var x$, n;\n"
    "image big (16 * 2, 256 colors) {\n"
    "  \"00112233445566778899AABBCCDDEEFF\"\n"
    "  \"FFEEDD  BBAA99887766554433221100\"\n}\n"
    "image tiny (3 * 1, 16 colors) { \"1AX\" }\n"
    "image bw (9 * 1) { \"X X X X X\" }\n"
    "proc show(v) { var t$; t$ = str$(v); print(t$); }\n"
    "func twice(v) { return v + v; }\n"
    "proc main() {\n  var i, m, b, c;\n  for (;;) { i++; if (i >= 3) break; }\n"
    "  for (i = 10; i > 0; i -= 3) show(twice(i) & 0xFF | 1);\n"
    "  mouse(m, b, c);\n  x$ = mid$(\"abcdef\", 2, 3) + dup$(\"-\", 4);\n"
    "  n = -!(n < 2) - n + asc(x$) + asc(x$, 1) + pos(x$, \"c\") + val(\"12\");\n"
    "  define_font(1, 2);\n  define_font(1, 2, 3, 4);\n  filter(1, 2, 3);\n  sync();\n"
    "  if (x$ == \"\" ) { n = 0; }\n  poke(n, peek(n));\n  {{ ; }}\n}\n",
};

// The comment token carries its own line feed; without it, everything after it in a soup would be
// swallowed as comment text.
const char *const TOKENS[] = {
    "proc",  "func",  "var",  "if",     "else",  "while", "for",   "break", "continue", "return",
    "image", "data",  "main", "x",      "a$",    "(",     ")",     "{",     "}",        "[",
    "]",     ";",     ",",    "=",      "==",    "+=",    "++",    "--",    "&&",       "||",
    "!",     "<",     ">=",   "*",      "/",     "%",     "-",     "0",     "1",        "248",
    "0xFF",  "\"s\"", "\"\"", "colors", "print", "chr$",  "mouse", "\n",    " ",        "//c\n",
};

// Takes the generator by reference so that each call continues the same sequence, and the text by
// value so that the seed stays intact. Makes 1 to 6 edits, stopping early once the text is empty.
std::string mutate(std::mt19937 &random, std::string text) {
    int edits = 1 + (int)(random() % 6);
    for (int e = 0; e < edits && !text.empty(); e++) {
        // The end position counts as well: 10 bytes give 0 to 10. The erase, insert and substr
        // calls below accept a position equal to the size but throw beyond it; the cases that
        // index a byte check the bound themselves.
        size_t at = random() % (text.size() + 1);
        switch (random() % 7) {
        case 0: // delete a run of bytes
            text.erase(at, 1 + random() % 8);
            break;
        case 1: // replace one byte by any byte
            if (at < text.size()) text[at] = (char)(random() & 0xff);
            break;
        case 2: // insert a token of the language
            text.insert(at, TOKENS[random() % (sizeof TOKENS / sizeof TOKENS[0])]);
            break;
        case 3: // duplicate a slice
        {
            // Lengths run from 0 (no change) to 63, and substr stops at the end of the text. It
            // returns a copy, so inserting into the same string is sound.
            size_t length = random() % 64;
            text.insert(at, text.substr(at, length));
            break;
        }
        case 4: // cut the end
            text.resize(at);
            break;
        case 5: // swap two bytes
            if (at + 1 < text.size()) std::swap(text[at], text[at + 1]);
            break;
        default: // insert a printable byte
            text.insert(at, 1, (char)(32 + random() % 95));
            break;
        }
    }
    return text;
}

// Joins 0 to 79 tokens; none at all gives an empty source. The space after each one keeps
// neighbours apart, so "=" followed by "=" stays two tokens and does not become "==".
std::string token_soup(std::mt19937 &random) {
    std::string text;
    int count = (int)(random() % 80);
    for (int i = 0; i < count; i++) {
        text += TOKENS[random() % (sizeof TOKENS / sizeof TOKENS[0])];
        text += ' ';
    }
    return text;
}

class CompileRandomTest : public ::testing::Test {
  protected:
    SCRATCH scratch{"compile-random"};
    std::string folder = scratch.dir;
    void SetUp() override {
        // A fatal failure here skips the test body, which would otherwise write to "/app.txt" in
        // the root folder.
        ASSERT_FALSE(folder.empty());
        set_synchronous_mode(true);
    }
    // Compiles text and checks the outcome; gives the compile result.
    int check(const std::string &text) {
        std::string source = folder + "/app.txt";
        std::string run = folder + "/app.run";
        std::string lis = folder + "/app.lis";
        // Every call reuses the same three names. A failed compilation keeps an older .run, so one
        // left from an earlier round would break the last check of the error branch, and an old
        // listing could pass for the new one.
        unlink(run.c_str());
        unlink(lis.c_str());
        EXPECT_TRUE(write_file(source, text)) << source;
        std::string run_path;
        testing::internal::CaptureStderr();
        int result = compile_application(source.c_str(), &run_path);
        std::string diagnostics = testing::internal::GetCapturedStderr();
        std::string listing = read_file(lis);
        // Searching backwards from position 0 can match only at the start, so 0 means the listing
        // begins with its title.
        EXPECT_EQ(listing.rfind("LISTING of " + source + "\n", 0), 0u);
        if (result == 0) {
            EXPECT_EQ(diagnostics, "");
            EXPECT_EQ(listing.find("ERROR"), std::string::npos);
            std::string file = read_file(run);
            EXPECT_GT(file.size(), 1u);
            EXPECT_LE(file.size(), 32768u);
            // The program is loaded but not run, so a mutation that makes a loop endless cannot
            // stall the test. The machine is released before the next round loads another.
            EXPECT_EQ(
                load_application((const uint8_t *)file.data(), (uint32_t)file.size(), 640, 480), 0);
            release_machine();
        } else {
            EXPECT_EQ(result, -1);
            std::string message = compile_error.message;
            EXPECT_FALSE(message.empty());
            EXPECT_NE(listing.find("\nERROR: " + message + "\n"), std::string::npos);
            // One diagnostic (its line, and the source line with a caret when it has a
            // place in the text), one error block.
            long lines = std::count(diagnostics.begin(), diagnostics.end(), '\n');
            // With a place, the three line feeds end the message, the source line and the caret
            // line, as in "app.txt:4:1: error: ...", "}", "^".
            EXPECT_TRUE(lines == 1 || (lines == 3 && diagnostics.size() >= 2 &&
                                       diagnostics.compare(diagnostics.size() - 2, 2, "^\n") == 0))
                << diagnostics;
            // An error without a position gets no such block in the listing, so this also demands
            // that the compiler names a place for every error met here.
            EXPECT_NE(listing.find("***ERROR: " + message + "\n"), std::string::npos);
            EXPECT_NE(access(run.c_str(), F_OK), 0);
        }
        return result;
    }
};

TEST_F(CompileRandomTest, SeedsCompile) {
    for (const char *seed : SEEDS) EXPECT_EQ(check(seed), 0) << compile_error.message;
}

TEST_F(CompileRandomTest, MutatedSources) {
    // The fixed seed and plain remainders, without library distributions, give the same sources on
    // each run, so a failing round can be repeated.
    std::mt19937 random(20261222);
    int successes = 0;
    for (int round = 0; round < 400; round++) {
        std::string text = mutate(random, SEEDS[round % 2]);
        if (check(text) == 0) successes++;
        // A recorded failure stays set for the whole test, so the loop stops at the first bad
        // round and prints the source that caused it.
        if (HasFailure()) {
            ADD_FAILURE() << "source:\n" << text;
            break;
        }
    }
    // Some mutations (in comments, strings or white space) keep the program valid.
    EXPECT_GT(successes, 0);
}

TEST_F(CompileRandomTest, RandomSources) {
    std::mt19937 random(4711);
    for (int round = 0; round < 300; round++) {
        std::string text;
        // A third of the rounds, 100 of 300, use 0 to 299 raw bytes, NUL included; the rest use
        // token soup, which gets past the scanner more often.
        if (round % 3 == 0) {
            text.resize(random() % 300);
            for (char &c : text) c = (char)(random() & 0xff);
        } else {
            text = token_soup(random);
        }
        // The result is ignored because either outcome is fine; check() has already tested what
        // belongs to it.
        check(text);
        if (HasFailure()) {
            ADD_FAILURE() << "source:\n" << text;
            break;
        }
    }
}

// Each piece on its own line, so that the lines stay short.
std::string repeated(const std::string &piece, int count) {
    std::string s;
    for (int i = 0; i < count; i++) {
        s += piece;
        s += '\n';
    }
    return s;
}

TEST_F(CompileRandomTest, ExtremeNesting) {
    const int depth = 20000;
    // Each case is balanced and would be valid at a small depth, so the depth alone makes it fail.
    // The last one nests without brackets: every else takes the next if as its body.
    const std::string cases[] = {
        "proc main() { var x; x = " + repeated("(", depth) + "1" + repeated(")", depth) + "; }\n",
        "proc main() { var x; x = " + repeated("!(", depth) + "1" + repeated(")", depth) + "; }\n",
        "proc main() " + repeated("{", depth) + repeated("}", depth),
        "proc main() { var x; " + repeated("if (x)", depth) + "x = 1; }\n",
        "proc main() { var x; " + repeated("if (x) x = 1; else", depth) + "x = 1; }\n",
    };
    // Only the first 60 characters are shown on failure, as each source runs to many thousands of
    // lines.
    for (const std::string &text : cases) EXPECT_EQ(check(text), -1) << text.substr(0, 60);
}

} // namespace
