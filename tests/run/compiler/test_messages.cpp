// Parser messages: a table of small sources, each failing with one message at one place. The
// place is marked in the source by a backtick, which is removed before compiling: the error
// must stand at the line and column of the character that followed it.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "parser_support.h"

using parser_test::compile_text;
using parser_test::COMPILED;

namespace {

// An entry is filled from a brace pair. The source is an owned string because many entries are
// joined at run time from P, a repeated part and a literal, while the message is always a plain
// literal.
struct MESSAGE_CASE {
    // locate() takes the first backtick as the place and removes only that one, so a second one
    // would reach the compiler as part of the source.
    std::string source; // with one backtick before the offending character
    // Compared as a whole, not searched for, so rewording a parser message means changing it here
    // in the same characters.
    const char *message;
};

// Declarations for statement cases, which stand on line 3.
const std::string P = "var x, y, s$, t$, a[3];\nproc main() {\n";

// Adds no separator of its own: the caller puts it into the text and writes the last item by hand,
// so repeat("1, ", 31) + "1" is a list of 32 items without a trailing comma. A count of 0 gives an
// empty string.
std::string repeat(const std::string &text, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += text;
    return s;
}

// Joins names by putting the separator in front of each one but the first, so numbered("a", 3) is
// "a1, a2, a3" and a count of 0 gives an empty string. The names all differ, which a parameter
// list needs: a repeated one would fail with "name already declared" before the limit under test
// is reached.
std::string numbered(const char *prefix, int count) {
    std::string s;
    // Counting from 1 makes the last name carry the count, so a caller can go on with the next
    // number: a33 after 32 names is not a duplicate.
    for (int i = 1; i <= count; i++)
        s += (i > 1 ? ", " : "") + std::string(prefix) + std::to_string(i);
    return s;
}

std::vector<MESSAGE_CASE> cases() {
    // 31 times "1, " and one more "1" make 32 arguments, as many as the accepted case in
    // LimitsThatAreAccepted has. The place is the comma behind them: after the 32nd argument only
    // a closing bracket may follow. The text is the inside of main and needs P in front of it.
    std::string chr32 = "s$ = chr$(" + repeat("1, ", 31) + "1`, 1); }";
    // The 32 parameters a1 to a32 are still allowed; the error stands at the name of the 33rd, not
    // at the comma before it.
    std::string params33 = "proc p(" + numbered("a", 32) + ", `a33) { }";
    // Each loop is the body of the one before, so no braces are needed to nest them. 32 while
    // loops fill the limit and the for behind them is the 33rd, refused at its keyword. The
    // accepted counterpart has 31 while loops and one for.
    std::string loops33 = "proc main() { " + repeat("while (1) ", 32) + "`for (;;) ; }";
    return {
        // var declarations and the tables
        {"var `5;", "variable identifier expected"},
        {"var a, `;", "variable identifier expected"},
        {"var a[`x];", "numeric literal expected"},
        {"var a[5`;", "closing ']' expected"},
        {"var a `b;", "',' or ';' expected"},
        {"var a; `b;", "end of source expected"},
        {"var a[`16777217];", "array is too large"},
        {"var a[`0x80000000];", "array is too large"},
        {"var a[`0xFFFFFFFF];", "array is too large"},
        {"var a, `a;", "name already declared"},
        {"var a$;\nvar `a$;", "name already declared"},
        {"proc p(a, `a) { }", "name already declared"},
        {"proc p(a) { var `a; }", "name already declared"},
        {"proc p() { var b, `b; }", "name already declared"},
        // expressions
        {P + "x = `\"a\" * 2; }", "expression must have integer type"},
        {P + "x = 2 * `s$; }", "expression must have integer type"},
        {P + "x = 2 / 1 % `s$; }", "expression must have integer type"},
        {P + "x = -`s$; }", "expression must have integer type"},
        {P + "x = !`s$; }", "expression must have integer type"},
        {P + "x = a[`s$]; }", "expression must have integer type"},
        {P + "x = `s$ && x; }", "expression must have integer type"},
        {P + "x = x || `s$; }", "expression must have integer type"},
        {P + "x = x && y && `s$; }", "expression must have integer type"},
        {P + "x = `s$ & 1; }", "expression must have integer type"},
        {P + "x = 1 | `s$; }", "expression must have integer type"},
        {P + "x = 1 + `s$; }", "expression must have integer type"},
        {P + "x = 5 < `s$; }", "expression must have integer type"},
        {P + "x = `s$; }", "expression must have integer type"},
        {P + "s$ = `s$ - t$; }", "expression must have integer type"},
        {P + "if (`s$) x = 1; }", "expression must have integer type"},
        {P + "while (`t$ + s$) { } }", "expression must have integer type"},
        {P + "s$ = str$(`s$); }", "expression must have integer type"},
        {P + "s$ = s$ + `1; }", "expression must have string type"},
        {P + "x = s$ < `5; }", "expression must have string type"},
        {P + "s$ = `5; }", "expression must have string type"},
        {P + "x = len(`5); }", "expression must have string type"},
        {P + "if (x `= y) { } }", "'=' is illegal, use '=='"},
        {P + "x = (1 + 2`; }", "')' expected"},
        {P + "x = (x && y `|| x); }", "')' expected"},
        {P + "if (x < y `< 2) { } }", "')' expected"},
        {P + "x = x + y `& 1; }", "';' expected"},
        {P + "x = !x `* y; }", "';' expected"},
        {P + "if `x) { } }", "'(' expected"},
        {P + "while `x { } }", "'(' expected"},
        {P + "x = `; }", "numeric or string expression expected"},
        {P + "x = `); }", "numeric or string expression expected"},
        {P + "x = - `-3; }", "numeric or string expression expected"},
        {P + "x = `z; }", "variable not declared"},
        {P + "`z = 1; }", "variable not declared"},
        {P + "x = a`; }", "'[' expected"},
        {P + "x = a[1`; }", "']' expected"},
        // statements
        {P + "x = 1; `var y; }", "instruction expected"},
        {P + "`else x = 1; }", "instruction expected"},
        {P + "`5; }", "instruction expected"},
        {"proc main() { `", "instruction expected"},
        {P + "x = 1 `}", "';' expected"},
        {P + "nl() `}", "';' expected"},
        {P + "x `* 2; }", "'[', '=', '+=', '-=', '++' or '--' expected"},
        {P + "x`; }", "'[', '=', '+=', '-=', '++' or '--' expected"},
        {P + "a[1] `* 2; }", "'=', '+=', '-=', '++' or '--' expected"},
        {P + "x `[1] = 2; }", "'=', '+=', '-=', '++' or '--' expected"},
        {"data d { 1 } proc main() { d `= 1; }", "image or data identifier not allowed here"},
        {"image d (1 * 1) { \"X\" } proc main() { d `++; }",
         "image or data identifier not allowed here"},
        {P + "`s$ += \"x\"; }", "variable must have integer type"},
        {P + "`s$ -= 1; }", "variable must have integer type"},
        {P + "`s$++; }", "variable must have integer type"},
        {P + "`s$--; }", "variable must have integer type"},
        {P + "for (`5; ;) { } }", "variable name expected"},
        {P + "for (;; `5) { } }", "variable name expected"},
        {P + "for (nl`(); ;) { } }", "'[', '=', '+=', '-=', '++' or '--' expected"},
        {P + "for `x { } }", "'(' expected"},
        {P + "for (;; x++ `{ } }", "')' expected"},
        {P + "for (x = 1 `x < 2; x++) { } }", "';' expected"},
        {P + "for (x = 1; x < 2 `x++) { } }", "';' expected"},
        {loops33, "too many nested loops"},
        {P + "`break; }", "only allowed in a loop"},
        {P + "`continue; }", "only allowed in a loop"},
        {P + "while (1) { } `break; }", "only allowed in a loop"},
        {P + "while (1) break `}", "';' expected"},
        {"proc main() { return `5; }", "';' expected"},
        {"func f() { return `; } proc main() { }", "expression expected"},
        {"func f() { return 1 `} proc main() { }", "';' expected"},
        {"func f() { return `\"a\"; } proc main() { }", "expression must have integer type"},
        {"func f$() { return `1; } proc main() { }", "expression must have string type"},
        // routines and calls
        {"proc main() { } `var x;", "end of source expected"},
        {"proc main() { } `x = 1;", "end of source expected"},
        {"`5", "end of source expected"},
        {"proc `5() { }", "function identifier expected"},
        {"func `(", "function identifier expected"},
        {"proc `p$() { }", "string name$ is not allowed for a procedure"},
        {"proc p() { } func `p() { return 1; }", "proc/func is already declared"},
        {"proc p `{ }", "'(' expected"},
        {"proc p(`5) { }", "parameter identifier expected"},
        {"proc p(a, `) { }", "parameter identifier expected"},
        {params33, "too many parameters"},
        {"proc p(a `b) { }", "',' or ')' expected"},
        {"proc p() `x", "'{' expected"},
        {P + "`q(); }", "procedure not found"},
        {"proc p() { `p(); } proc main() { }", "procedure not found"},
        {"proc p() { `q(); } proc q() { } proc main() { }", "procedure not found"},
        {P + "x = `f(1); }", "function not found"},
        {"func f() { return `f(); } proc main() { }", "function not found"},
        {P + "`len(\"a\"); }", "procedure required instead of function"},
        {P + "x = `nl(); }", "function required instead of procedure"},
        {P + "nl(`1); }", "')' expected"},
        {P + chr32, "')' expected"},
        {P + "x = len(\"a\"`, 1); }", "')' expected"},
        {P + "x = len(\"a\" `; }", "')' expected"},
        {P + "s$ = chr$(`); }", "',' expected"},
        {P + "s$ = dup$(\"a\"`); }", "',' expected"},
        {P + "s$ = dup$(\"a\" `1); }", "',' expected"},
        {P + "x = asc(\"a\" `1); }", "',' or ')' expected"},
        {P + "mouse(x, y, `5); }", "variable name expected"},
        {P + "mouse(x, y, `s$); }", "numeric variable expected"},
        {"var x, y;\ndata d { 1 }\nproc main() { mouse(x, y, `d); }", "numeric variable expected"},
        {P + "mouse(x, y, a`); }", "'[' expected"},
        {P + "bot_message(`x); }", "string variable expected"},
        {"proc p() { }\n`", "cannot find procedure 'main' to start program"},
        {"`", "cannot find procedure 'main' to start program"},
        {"proc Main() { }`", "cannot find procedure 'main' to start program"},
        {"func `main() { return 1; }", "'main' must be a procedure"},
        {"proc main(`a) { }\n\n", "procedure 'main' must not have parameters"},
        {"proc main(\n  `a, b) { }\n\n", "procedure 'main' must not have parameters"},
        // image and data declarations
        {"image `5", "image identifier expected"},
        {"data `{", "data identifier expected"},
        {"image `a$ (8 * 1) { }", "$ is not allowed for an image name"},
        {"DATA `d$ { }", "$ is not allowed for an image name"},
        {"var a;\nimage `a (8 * 1) { \"        \" }", "identifier is declared twice"},
        {"data d { } data `d { }", "identifier is declared twice"},
        {"data d { } image `d (1 * 1) { \"X\" }", "identifier is declared twice"},
        {"image d `8", "'(' expected"},
        {"image d (`0 * 1)", "width 1 .. 248 expected"},
        {"image d (`249 * 1)", "width 1 .. 248 expected"},
        {"image d (`x * 1)", "width 1 .. 248 expected"},
        {"image d (8 `, 1)", "'*' expected"},
        {"image d (8 * `0)", "height 1 .. 248 expected"},
        {"image d (8 * `249)", "height 1 .. 248 expected"},
        {"image d (8 * 1, `3 colors)", "2, 4, 16 or 256 colors expected"},
        {"image d (8 * 1, `colors)", "2, 4, 16 or 256 colors expected"},
        {"image d (8 * 1, 4 `colours)", "'colors' expected"},
        {"image d (8 * 1 `]", "')' expected"},
        {"image d (8 * 1, 2 COLORS `]", "')' expected"},
        {"image d (8 * 1) `[", "'{' expected"},
        {"image d (2 * 1) { \"XX\" `]", "'}' expected"},
        {"image d (5 * 1) { `\"XX\" }", "5 pixels expected here"},
        {"image d (3 * 1, 256 colors) { `\"FF00\" }", "3 pixels of form XX expected here"},
        {"image d (2 * 1) { \"XX\"\n`\"X1\" }", "only X pixels allowed for 2 color images"},
        {"image d (2 * 1, 4 colors) { `\"13\" }",
         "only 1, 2 or X pixels allowed for 4 color images"},
        {"image d (2 * 1, 16 colors) { `\"0F\" }",
         "only 1..9, A..E or X pixels allowed for 16 color images"},
        {"image d (2 * 1, 16 colors) { `\"1F\" }",
         "only 1..9, A..E or X pixels allowed for 16 color images"},
        {"image d (1 * 1, 256 colors) { `\"G0\" }",
         "only 00..FF pixels allowed for 256 color images"},
        {"image d (2 * 1, 256 colors) { `\"00 x\" }",
         "only 00..FF pixels allowed for 256 color images"},
        {"image d (1 * 1, 256 colors) { `\" 0\" }", "misaligned pixel data"},
        {"image d (1 * 1, 256 colors) { `\"f \" }", "misaligned pixel data"},
        {"image d (2 * 2) { \"XX\" `}", "image has incorrect number of lines"},
        {"image d (2 * 1) { `}", "image has incorrect number of lines"},
        {"image d (1 * 8) { " + repeat("\"X\" ", 20) + "`}", "image has incorrect number of lines"},
        {"data d `1", "'{' expected"},
        {"data d { 1 `256 }", "number must be in range 0 .. 255"},
        {"data d { `0xFFFFFFFF }", "number must be in range 0 .. 255"},
        {"data d { 1 `, 2 }", "'}' expected"},
        {"data d { `x }", "'}' expected"},
        {"data d { 1 `", "'}' expected"},
    };
}

// Removes the backtick and gives the line and column of the character behind it.
void locate(std::string &source, int *line, int *column) {
    size_t at = source.find('`');
    // A fatal assertion can only be used in a function returning void, which is why the results go
    // out through pointers. It leaves this function alone: the caller continues with its line and
    // column still 0.
    ASSERT_NE(at, std::string::npos) << source;
    // After the erase the offending character has moved down to index at, so at needs no
    // correction. If the backtick was last, at now equals the length of the source, which the loop
    // below does not read.
    source.erase(at, 1);
    *line = 1;
    // Index of the first character of the line being scanned. The column is the distance from here
    // plus 1, so a tab counts as one column.
    size_t line_start = 0;
    for (size_t i = 0; i < at; i++)
        if (source[i] == '\n') {
            (*line)++;
            line_start = i + 1;
        }
    *column = (int)(at - line_start) + 1;
}

// Runs the table through locate() and compile_text(). The checks in the loop are non-fatal, so one
// run shows every entry that differs and not just the first.
TEST(ParserMessages, EachSourceFailsWithItsMessageAtItsPlace) {
    // Taken by value because locate() edits the source in place.
    for (MESSAGE_CASE c : cases()) {
        int line = 0, column = 0;
        // Copied before the backtick is removed, so that a failure prints the source with its
        // expected place still marked.
        std::string shown = c.source;
        // Has to come before compiling: the compiler must see the source without the backtick, and
        // the expected column is counted in that same text.
        locate(c.source, &line, &column);
        COMPILED r = compile_text(c.source);
        EXPECT_EQ(r.result, -1) << shown;
        EXPECT_EQ(r.message, c.message) << shown;
        EXPECT_EQ(r.line, line) << shown;
        EXPECT_EQ(r.column, column) << shown;
    }
}

// Sources at the limits that must still compile.
TEST(ParserMessages, LimitsThatAreAccepted) {
    // Several entries are the near side of a limit whose far side is in cases(): 32 nested loops,
    // 32 parameters and 32 arguments of chr$. The others fix freedoms of the language that a
    // stricter check could easily take away: an array of size 0, a user procedure named print, a
    // variable named main, a func without return, a local hiding a global, and keywords in mixed
    // case.
    const std::string accepted[] = {
        "var a[1000000];\nproc main() { }", // large, but inside the zone limit
        "var a[0], b[0x10];\nproc main() { a[0] = b[16]; }",
        "proc main() { " + repeat("while (1) ", 31) + "for (;;) break; }",
        "proc p(" + numbered("a", 32) + ") { }\nproc main() { }",
        "var s$;\nproc main() { s$ = chr$(" + repeat("1, ", 31) + "1); }",
        "proc print(a$) { }\nproc main() { print(\"x\"); }",
        "var main;\nproc main() { main = 1; }",
        "func f() { }\nproc main() { }",
        "var x;\nproc main() { if (x) if (x) x = 1; else x = 2; }",
        "var x;\nproc p() { var x; x = 1; }\nproc main() { x = 2; }",
        "image Logo (1 * 1) { \"x\" }\nDaTa tune { 1 \"AB\" 0xFF }\nproc main() { }",
    };
    for (const std::string &source : accepted) {
        COMPILED r = compile_text(source);
        EXPECT_EQ(r.result, 0) << source << "\n -> " << r.message << " at " << r.line << ":"
                               << r.column;
    }
    // A size past the zone limit is accepted by the declaration and refused at the end.
    COMPILED r = compile_text("var a[16777216];\nproc main() { }");
    // 16777216 is one below the smallest size that cases() expects to be refused as "array is too
    // large", so the declaration passes. Even at one byte per element it is far beyond 6 MB, so
    // the total size has to stop it. No place is checked, as the error concerns the whole program.
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.message, "application size exceeds 6 MB");
}

// Deep nesting ends in a compile error instead of exhausting the stack.
TEST(ParserMessages, NestingIsLimited) {
    // Each source drives the parser into recursion by another route: blocks, brackets, if without
    // braces, call arguments and array indexes. A new recursive construct needs its own row. Only
    // the block limit is pinned exactly, at 1000 inner braces besides that of main; for brackets
    // the rows just show that 500 pass and 5000 fail.
    struct DEEP {
        std::string source;
        int fails;
    } deep[] = {
        {"proc main() {" + repeat("{", 1000) + repeat("}", 1000) + "}", 0},
        {"proc main() {" + repeat("{", 1001) + repeat("}", 1001) + "}", 1},
        {"var x;\nproc main() { x = " + repeat("(", 500) + "1" + repeat(")", 500) + "; }", 0},
        {"var x;\nproc main() { x = " + repeat("(", 5000) + "1" + repeat(")", 5000) + "; }", 1},
        {"var x;\nproc main() { " + repeat("if (x) ", 5000) + "x = 1; }", 1},
        {"var x;\nproc main() { x = " + repeat("abs(", 5000) + "1" + repeat(")", 5000) + "; }", 1},
        {"var a[1];\nproc main() { a[0] = " + repeat("a[", 5000) + "0" + repeat("]", 5000) + "; }",
         1},
    };
    for (const DEEP &d : deep) {
        COMPILED r = compile_text(d.source);
        // The wanted result picks the branch: a refusal must carry the nesting message, so a
        // source failing for some other reason does not pass as limited. The sources run to
        // thousands of characters and are therefore not printed.
        if (d.fails) {
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.message, "program is nested too deeply");
        } else {
            EXPECT_EQ(r.result, 0) << r.message;
        }
    }
    // The 1001st brace is the one refused.
    COMPILED r = compile_text("proc main() {" + repeat("{", 1001));
    // "proc main() {" has 13 characters, so the first repeated brace stands in column 14 and the
    // 1001st in column 14 + 1000 = 1014. The source ends right there, so the limit has to be
    // reported before the missing closing braces are noticed.
    EXPECT_EQ(r.column, 14 + 1000);
}

// Mutated sources: every variant of a program that uses every construct either compiles or
// fails with one message at a real place; none may crash (the sanitizer build checks memory).
TEST(ParserMessages, MutatedSourcesEndInSuccessOrOneError) {
    // The more constructs this program has, the more parser paths the mutations reach, so new
    // syntax belongs in here as well.
    const std::string seed =
        "var n, a[4], s$, t$[2];\n"
        "image pic (3 * 2, 4 colors) { \"12X\" \" 1 \" }\n"
        "data tune { 1 2 \"AB\" 0xFF }\n"
        "func twice$(x$) { var k; return x$ + x$; }\n"
        "func sum(p, q) { if (p < q && q != 0) return p + q; else return -p; }\n"
        "proc main() { var i;\n"
        "  for (i = 0; i <= 4; i++) { a[i % 4] += sum(i, 2) * 3 / (i + 1); }\n"
        "  while (n < 10 || !n) { n++; if (n == 5) continue; if (n > 8) break; }\n"
        "  s$ = twice$(chr$(72, 105)) + str$(pic + tune);\n"
        "  t$[1] = left$(s$, 2); n = (len(s$) & 7) | 0x10;\n"
        "  ;{ }\n"
        "}\n";
    // If the unchanged program failed, the mutations would mostly repeat that one error and test
    // little, hence the fatal check. The second compilation runs only on failure, to fetch the
    // message.
    ASSERT_EQ(compile_text(seed).result, 0) << compile_text(seed).message;
    // Mostly whole tokens, which get further into the parser than random bytes. Some are meant to
    // upset the scanner: a lone quote, "0x" without digits, and a number too large for 32 bits.
    const char *pieces[] = {"(",      ")",     "{",           "}",    "[",    "]",     ";",
                            ",",      "=",     "==",          "+",    "-",    "*",     "&&",
                            "||",     "!",     "x",           "s$",   "\"",   "\"a\"", "0x",
                            "0",      "248",   "99999999999", "if",   "else", "while", "for",
                            "return", "break", "var",         "proc", "func", "image", "data",
                            "colors", "\n",    " ",           "$",    "main"};
    // The fixed seed makes every run try the same sources, so a failure can be repeated. The
    // standard defines the output of mt19937 but not that of its distributions, which is why the
    // numbers are reduced with % instead. Adding a piece or another draw changes all sources that
    // follow.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; round++) {
        // Every round starts again from the intact program, so damage does not pile up beyond the
        // one to four edits of a round.
        std::string text = seed;
        int edits = 1 + (int)(random() % 4);
        for (int e = 0; e < edits; e++) {
            // The range includes the position just behind the last character: there erase removes
            // nothing and insert appends.
            size_t at = random() % (text.size() + 1);
            switch (random() % 4) {
            case 0:
                // Removes one to six characters; erase stops by itself at the end of the text.
                text.erase(at, 1 + random() % 6);
                break;
            case 1:
                text.insert(at, pieces[random() % (sizeof pieces / sizeof pieces[0])]);
                break;
            case 2:
                // The end position has no character to replace, so that draw leaves the text as it
                // is. Any byte value can come up, including NUL and those above 127.
                if (at < text.size()) text[at] = (char)(random() % 256);
                break;
            default: {
                // The remainder needs a text that is not empty. This holds because four edits
                // remove at most 24 characters from a much longer program.
                size_t from = random() % text.size();
                // Copies one to twelve characters to another position, fewer near the end. substr
                // makes a separate string first, so inserting it into the text it came from is
                // sound.
                text.insert(at, text.substr(from, 1 + random() % 12));
            }
            }
        }
        COMPILED r = compile_text(text);
        if (r.result == 0) {
            ASSERT_GE(r.code.size(), 22u) << text;
            continue;
        }
        // Success has been dealt with above, so -1 is the only other result allowed. The assertion
        // is fatal and prints the mutated text, which is all that is needed to repeat the case.
        ASSERT_EQ(r.result, -1) << text;
        // Which error a random edit causes is not known beforehand, so only its form is checked:
        // some message, and a line and column counted from 1. A 0 would mean an error without a
        // place, which a syntax error must not be.
        EXPECT_FALSE(r.message.empty()) << text;
        EXPECT_GE(r.line, 1) << text;
        EXPECT_GE(r.column, 1) << text;
    }
}

} // namespace
