// Whole programs: sources compiled to an image, loaded into the machine and run to the end on
// the test thread; the values left in the global variables are checked against results worked
// out here in C++. Run-time errors must stop at the instruction the position map names.
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "console/run/vm/app_image.h"
#include "console/run/vm/machine.h"
#include "parser_support.h"

using parser_test::compile_image_of;
using parser_test::compile_text;
using parser_test::COMPILED;

namespace {

// Assembles four bytes, lowest first: 0x10 0x02 0x00 0x00 give 0x210. Each byte is widened to
// uint32_t before its shift, since a promoted int could overflow when moved up by 24. The caller
// must make sure that offset + 3 lies inside the image.
uint32_t header_word(const std::vector<uint8_t> &image, int offset) {
    return (uint32_t)image[offset] | (uint32_t)image[offset + 1] << 8 |
           (uint32_t)image[offset + 2] << 16 | (uint32_t)image[offset + 3] << 24;
}

// Runs a compiled program; the machine stays loaded until the fixture ends.
class Program : public ::testing::Test {
  protected:
    // run() fills these three: both bases before loading, error_pc after the run. integer() and
    // string() depend on the bases, so they are of use only after a run.
    uint32_t integer_base = 0;
    uint32_t string_base = 0;
    uint32_t error_pc = 0;

    void SetUp() override {
        set_synchronous_mode(true);
        set_fast_mode(true);
    }
    // The release waits until here because the tests read the globals out of machine memory after
    // run() has returned.
    void TearDown() override { release_machine(); }

    // The result of the run: 1 normal end, negative run-time error (-100: did not compile or
    // load).
    int run(const std::string &source) {
        std::vector<uint8_t> image = compile_image_of(source);
        // An empty image stands for a failed compilation. ADD_FAILURE only records the failure,
        // and the ASSERT macros do not fit a function that returns a value, so the explicit return
        // is what stops the run.
        if (image.empty()) {
            ADD_FAILURE() << "does not compile: " << compile_error.message << " at "
                          << compile_error.position.line << ":" << compile_error.position.column;
            return -100;
        }
        // An offset in the image serves as a machine address too: these header words go to
        // machine_word unchanged. Integer globals begin where the data ends, string globals where
        // the integers end.
        integer_base = header_word(image, APP_OFFSET_DATA_END);
        string_base = header_word(image, APP_OFFSET_INTEGER_VARIABLE_END);
        // The loader takes one method byte followed by the image.
        std::vector<uint8_t> file(1, APP_STORED);
        file.insert(file.end(), image.begin(), image.end());
        if (load_application(file.data(), (uint32_t)file.size(), 640, 480) != 0) {
            ADD_FAILURE() << "does not load";
            return -100;
        }
        int result = run_machine_sync(20000000);
        // Taken straight after the run; the error test looks this address up in the position map.
        error_pc = machine.instruction_start;
        return result;
    }

    // The k-th integer and string global, in declaration order.
    int32_t integer(int k) { return machine_word(integer_base + 4 * k); }
    // The variable holds a reference: 0 is the empty string, anything else the address of a 4-byte
    // length with the characters right behind it. An array takes one slot per element, so k counts
    // elements and not names.
    std::string string(int k) {
        uint32_t reference = (uint32_t)machine_word(string_base + 4 * k);
        if (reference == 0) return "";
        uint32_t length = (uint32_t)machine_word(reference);
        return std::string((const char *)machine.memory + reference + 4, length);
    }
};

TEST_F(Program, Arithmetic) {
    ASSERT_EQ(run("var a, b, c, d, e, f, g, h, i, j, k, l;\n"
                  "proc main() {\n"
                  "  a = 7 * 6 - 2;\n"
                  "  b = -17 / 5;\n"
                  "  c = -17 % 5;\n"
                  "  d = 0x7FFFFFFF + 1;\n"
                  "  e = (3 + 4) * (5 - 2) % 4;\n"
                  "  f = 12 & 10 | 1;\n"
                  "  g = !0 + !5 - (-3);\n"
                  "  h = (2 < 3 && 3 >= 3) + (1 == 2 || 4 != 4) * 10;\n"
                  "  i = 1 || 1 / 0;\n" // the division is never reached
                  "  j = 0 && 1 / 0;\n"
                  "  k = 100; k += 5; k -= 2; k++; k++; k--;\n"
                  "  l = 0x80000000 / 0x10000;\n"
                  "}"),
              RUN_ENDED);
    // d wraps round to INT32_MIN, written as a constant because the same sum is signed overflow in
    // C++. e is 21 % 4 = 1, g is 1 + 0 + 3 = 4, and l is -32768, because 0x80000000 counts as
    // negative.
    const int32_t expected[] = {
        7 * 6 - 2, -17 / 5, -17 % 5, INT32_MIN, (3 + 4) * (5 - 2) % 4, (12 & 10) | 1, 1 + 0 + 3,
        1,         1,       0,       104,       INT32_MIN / 0x10000};
    for (int k = 0; k < 12; k++) EXPECT_EQ(integer(k), expected[k]) << "variable " << k;
}

TEST_F(Program, Strings) {
    ASSERT_EQ(
        run("var n, p, q, less, same, v;\n"
            "var s$, t$, u$, w$, x$, e$;\n"
            "proc main() {\n"
            "  s$ = \"Hello\" + \", \" + \"world\";\n"
            "  n = len(s$);\n"
            "  t$ = left$(s$, 5) + right$(s$, 5);\n"
            "  u$ = mid$(s$, 8, 3) + str$(-42) + dup$(\"ab\", 3);\n"
            "  p = pos(s$, \"world\") * 100 + pos(s$, \"xyz\");\n"
            "  q = val(\" 123 \") + asc(\"A\") + asc(\"AB\", 2);\n"
            "  w$ = chr$(72, 105);\n"
            "  less = (\"ab\" < \"abc\") + (\"b\" > \"abc\") * 2 + (s$ == \"Hello, world\") * 4;\n"
            "  same = \"\" == e$;\n"
            "  x$ = \"\" + w$ + \"\";\n"
            "  v = abs(-7) + sqrt(16, 1) * 10;\n"
            "}"),
        RUN_ENDED);
    EXPECT_EQ(integer(0), 12);
    // "world" starts at position 8, counted from 1, and a text that is not found gives 0: 8 * 100
    // + 0.
    EXPECT_EQ(integer(1), 800);
    EXPECT_EQ(integer(2), 123 + 65 + 66);
    // The three comparisons weigh 1, 2 and 4, so a wrong sum tells which of them failed.
    EXPECT_EQ(integer(3), 7);
    EXPECT_EQ(integer(4), 1);
    EXPECT_EQ(integer(5), 47);
    EXPECT_EQ(string(0), "Hello, world");
    EXPECT_EQ(string(1), "Helloworld");
    EXPECT_EQ(string(2), "wor-42ababab");
    EXPECT_EQ(string(3), "Hi");
    EXPECT_EQ(string(4), "Hi");
    EXPECT_EQ(string(5), "");
}

// a[9] has ten elements and fills integer slots 0 to 9; k, total, first, last and peeked follow at
// 10 to 14. b$[2] fills string slots 0 to 2.
TEST_F(Program, ArraysAndBlocks) {
    ASSERT_EQ(run("var a[9], k, total, first, last, peeked;\n"
                  "var b$[2];\n"
                  "image logo (8 * 1) { \"X      X\" }\n"
                  "data bytes { 1 2 \"AB\" }\n"
                  "proc main() {\n"
                  "  for (k = 0; k <= 9; k++) a[k] = k * k;\n"
                  "  for (k = 9; k >= 0; k--) total += a[k];\n"
                  "  a[a[2]] = 99;\n"
                  "  first = a[0]; last = a[4];\n"
                  "  b$[0] = \"x\"; b$[2] = b$[0] + \"z\";\n"
                  "  poke(bytes + 1, 7);\n"
                  "  peeked = peek(logo) * 1000000 + peek(logo + 4) * 1000 + peek(bytes + 1) * 10 +"
                  " peek(bytes + 3) - 66;\n"
                  "}"),
              RUN_ENDED);
    // a[2] holds 4, so a[a[2]] = 99 changes a[4] alone. total was summed before that and keeps
    // 285.
    for (int k = 0; k < 10; k++) EXPECT_EQ(integer(k), k == 4 ? 99 : k * k) << k;
    EXPECT_EQ(integer(10), -1); // k after the second loop
    EXPECT_EQ(integer(11), 285);
    EXPECT_EQ(integer(12), 0);
    EXPECT_EQ(integer(13), 99);
    // logo starts with a byte 8, and its pixel row lies 4 bytes in: an X at both ends gives 0x81.
    // The poke has turned the 2 in bytes into 7, and bytes + 3 is 'B', 66, which the subtraction
    // cancels.
    EXPECT_EQ(integer(14), 8 * 1000000 + 0x81 * 1000 + 7 * 10);
    EXPECT_EQ(string(0), "x");
    EXPECT_EQ(string(1), "");
    EXPECT_EQ(string(2), "xz");
}

TEST_F(Program, LoopsWithBreakAndContinue) {
    ASSERT_EQ(
        run("var sum, count, pairs, endless, i, j, steps;\n"
            "proc main() {\n"
            "  for (i = 0; i < 100; i++) { if (i % 2) continue; if (i > 20) break; sum += i; }\n"
            "  i = 0;\n"
            "  while (1) { i++; if (i == 10) break; if (i % 3 == 0) continue; count++; }\n"
            "  for (i = 0; i < 5; i++) for (j = 0; j < 5; j++) { if (j > i) break; pairs++; }\n"
            "  for (;;) { endless++; if (endless == 4) break; }\n"
            "  for (i = 0; ; i += 3) { if (i > 10) break; steps++; }\n"
            "}"),
        RUN_ENDED);
    // The same loops in C++, some with a bound in place of the break: sum 110, count 6, pairs 15,
    // steps 4. In the console program a continue must still reach i++, or the first loop would not
    // end.
    int sum = 0, count = 0, pairs = 0, steps = 0;
    for (int i = 0; i < 100; i++) {
        if (i % 2) continue;
        if (i > 20) break;
        sum += i;
    }
    for (int i = 1; i < 10; i++)
        if (i % 3 != 0) count++;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j <= i; j++) pairs++;
    for (int i = 0; i <= 10; i += 3) steps++;
    EXPECT_EQ(integer(0), sum);
    EXPECT_EQ(integer(1), count);
    EXPECT_EQ(integer(2), pairs);
    EXPECT_EQ(integer(3), 4);
    // Slots 4 and 5 belong to the loop variables i and j.
    EXPECT_EQ(integer(6), steps);
}

TEST_F(Program, ElseBelongsToTheNearestIf) {
    ASSERT_EQ(run("var a, b, x, y, z;\n"
                  "proc main() {\n"
                  "  a = 1; b = 0;\n"
                  "  if (a) if (b) x = 1; else x = 2;\n"
                  "  if (b) if (a) y = 1; else y = 2;\n"
                  "  if (b) { if (a) z = 1; } else z = 3;\n"
                  "}"),
              RUN_ENDED);
    // a is 1 and b is 0, so the inner else sets x to 2. Tied to the outer if, it would leave x at
    // 0 and set y to 2.
    EXPECT_EQ(integer(2), 2);
    EXPECT_EQ(integer(3), 0);
    // The braces close the inner if, so this else does belong to the outer one.
    EXPECT_EQ(integer(4), 3);
}

TEST_F(Program, StringArrayHoldsSizePlusOneElements) {
    ASSERT_EQ(run("var n;\nvar x$[3];\n"
                  "proc main() { x$[3] = \"last\"; n = len(x$[0]) + len(x$[3]) * 10;\n"
                  "  x$[n - 36] = \"out\"; }"),
              RUN_INDEX_OUT_OF_RANGE);
    // x$[0] is empty and x$[3] has 4 characters, so n is 40 and the last statement addresses
    // x$[4], one past the end. The globals stay readable after the error.
    EXPECT_EQ(integer(0), 40);
    EXPECT_EQ(string(3), "last");
}

TEST_F(Program, CallsParametersAndFreshLocals) {
    ASSERT_EQ(run("var first, second, product, depth;\n"
                  "var joined$;\n"
                  "proc bump(n) { var local; local += n; if (first == 0) first = local; else "
                  "second = local; }\n"
                  "func twice$(a$) { var acc$; acc$ = acc$ + a$ + a$; return acc$; }\n"
                  "func mul(a, b) { return a * b; }\n"
                  "func mul3(a, b, c) { return mul(mul(a, b), c); }\n"
                  "proc main() {\n"
                  "  bump(5); bump(7);\n"
                  "  joined$ = twice$(\"x\") + twice$(\"y\");\n"
                  "  product = mul3(2, 3, 7) - mul(1, 2);\n"
                  "  depth = len(twice$(twice$(\"ab\")));\n"
                  "}"),
              RUN_ENDED);
    EXPECT_EQ(integer(0), 5);
    EXPECT_EQ(integer(1), 7); // not 12: the local starts at zero on every call
    EXPECT_EQ(integer(2), 40);
    EXPECT_EQ(integer(3), 8);
    // An acc$ kept from the first call would give "xxxxyy".
    EXPECT_EQ(string(0), "xxyy");
}

TEST_F(Program, ReturnFromInsideLoops) {
    ASSERT_EQ(run("var r, s;\n"
                  "func find(limit) { var i; for (i = 1; ; i++) if (i * i > limit) return i; }\n"
                  "proc early() { s = 1; return; s = 2; }\n"
                  "proc main() { r = find(50); early(); }"),
              RUN_ENDED);
    // 7 * 7 = 49 does not exceed 50, 8 * 8 = 64 does.
    EXPECT_EQ(integer(0), 8);
    EXPECT_EQ(integer(1), 1);
}

// Each failing program stops with its code at the instruction that the position map ties to
// the marked place of the source.
TEST_F(Program, RunTimeErrorsNameTheirInstruction) {
    struct {
        const char *source;
        int code;
        int line, column;
    } failures[] = {
        {"var a[3], i;\nproc main() { i = 4;\n a[i] = 1; }", RUN_INDEX_OUT_OF_RANGE, 3, 4},
        {"var a[3], i;\nproc main() { i = 0 - 1;\n i = a[i]; }", RUN_INDEX_OUT_OF_RANGE, 3, 8},
        {"var x, y;\nproc main() { x = 1;\n x = x / y; }", RUN_DIVISION_BY_ZERO, 3, 8},
        {"var x, y;\nproc main() { x = 1;\n x = x % y; }", RUN_DIVISION_BY_ZERO, 3, 8},
        {"var x;\nfunc f() { }\nproc main() { x = f(); }", RUN_MISSING_RETURN, 2, 12},
        {"var s$;\nproc main() { s$ = dup$(\"a\", 8192)\n + \"b\"; }", RUN_STRING_TOO_LONG, 3, 2},
        {"var x;\nproc main() {\n  x = asc(\"\"); }", RUN_BAD_ARGUMENT, 3, 7},
        {"var x;\nproc main() {\n  x = val(\"4 2\"); }", RUN_BAD_ARGUMENT, 3, 7},
    };
    for (const auto &f : failures) {
        std::string source = f.source;
        // The source is compiled here for its position map and again in run() for the image, so
        // the check relies on both giving the same addresses.
        COMPILED c = compile_text(source);
        ASSERT_EQ(c.result, 0) << source << ": " << c.message;
        ASSERT_EQ(run(source), f.code) << source;
        // Zero means that no record matched; the expected lines and columns start at 1, so a
        // missing entry fails below. If several records share the address, the last one counts.
        int32_t mapped_line = 0, mapped_column = 0;
        for (const POSITION_RECORD &p : c.positions)
            if ((uint32_t)p.address == error_pc) {
                mapped_line = p.position.line;
                mapped_column = p.position.column;
            }
        EXPECT_EQ(mapped_line, f.line) << source;
        EXPECT_EQ(mapped_column, f.column) << source;
        // The next pass loads another program, while TearDown runs once, after the whole loop or
        // after an ASSERT has left it.
        release_machine();
    }
}

} // namespace
