// Text as Linux users write it, through the real `run`: UTF-8 sources (string characters become
// their ISO 8859-1 bytes, columns count characters, 8-bit sources stay byte for byte), bot
// streams in UTF-8 both ways and raw bytes with --bot-bytes.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Echoes every message back as "LENGTH:TEXT", then sends one event of its own.
const char *const ECHO = "var i;\nvar s$;\nproc main() {\n"
                         "  bot_event(\"caf\" + chr$(233) + \" \" + chr$(255, 128));\n"
                         "  for (i = 0; i < 3; i++) {\n"
                         "    bot_message(s$);\n"
                         "    bot_event(str$(len(s$)) + \":\" + s$);\n"
                         "  }\n"
                         "}\n";

PROGRAM_RESULT run_echo(const std::string &option, const std::string &input) {
    SCRATCH scratch("text-test");
    std::string source = scratch.file("echo.txt", ECHO);
    PROGRAM_RUN how;
    how.input = input;
    how.display = false;
    return run_program({RUN, "--headless", "--fast", option, source}, how);
}

TEST(BotText, StreamsAreUtf8BothWays) {
    // In: a UTF-8 line with a character beyond the console's set, a line that is not UTF-8
    // (8-bit text, kept byte for byte), and plain ASCII.
    PROGRAM_RESULT r = run_echo("--bot-stdio", "\xc3\xa0 la caf\xc3\xa9 \xe2\x82\xac\n"
                                               "caf\xe9\n"
                                               "plain\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "caf\xc3\xa9 \xc3\xbf\xc2\x80\n"
                     "11:\xc3\xa0 la caf\xc3\xa9 ?\n"
                     "4:caf\xc3\xa9\n"
                     "5:plain\n");
}

TEST(BotText, BotBytesKeepsRawBytesBothWays) {
    PROGRAM_RESULT r = run_echo("--bot-bytes", "caf\xc3\xa9\ncaf\xe9\n\x01\x7f\xff\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "caf\xe9 \xff\x80\n"
                     "5:caf\xc3\xa9\n"
                     "4:caf\xe9\n"
                     "3:\x01\x7f\xff\n");
}

struct COMPILED {
    PROGRAM_RESULT result;
    std::string run_file, screenshot;
};

// Compiles and runs one source (two frames, headless); the .run file and the screenshot.
COMPILED compile_and_show(const std::string &source_text) {
    SCRATCH scratch("text-source");
    std::string source = scratch.file("app.txt", source_text);
    std::string shot = scratch.path("shot.png");
    PROGRAM_RUN how;
    how.display = false;
    COMPILED c;
    c.result = run_program(
        {RUN, "--headless", "--fast", "--frames=2", "--screenshot=" + shot, source}, how);
    c.run_file = read_file(scratch.path("app.run"));
    c.screenshot = read_file(shot);
    return c;
}

// The program goes on showing frames, so that the run always ends at --frames, the picture
// taken the same way every time (an application ending by itself races the frame limit).
std::string printing(const std::string &literal) {
    return "proc main() {\n  screen(128, 16);\n  print(" + literal + ");\n  while (1) sync();\n}\n";
}

TEST(SourceText, Utf8SourceShowsTheLatin1GlyphsAndCompilesLikeALatin1Source) {
    COMPILED utf8 = compile_and_show(printing("\"caf\xc3\xa9 \xc3\xa0 \xc3\xb1\""));
    COMPILED latin1 = compile_and_show(printing("\"caf\xe9 \xe0 \xf1\""));
    COMPILED by_code =
        compile_and_show(printing("\"caf\" + chr$(233) + \" \" + chr$(224) + \" \" + chr$(241)"));
    COMPILED raw_bytes = compile_and_show(printing("\"caf\" + chr$(195, 169) + \" \" + "
                                                   "chr$(195, 160) + \" \" + chr$(195, 177)"));
    for (const COMPILED *c : {&utf8, &latin1, &by_code, &raw_bytes}) {
        ASSERT_EQ(c->result.status, 0) << c->result.err;
        ASSERT_FALSE(c->screenshot.empty());
    }
    EXPECT_EQ(utf8.run_file, latin1.run_file);        // the same bytes as the 8-bit source
    EXPECT_EQ(utf8.screenshot, by_code.screenshot);   // the font's glyphs 233, 224, 241
    EXPECT_NE(utf8.screenshot, raw_bytes.screenshot); // not the two bytes of each as glyphs
}

TEST(SourceText, EightBitAndAsciiSourcesStayByteForByte) {
    // 0xC3 followed by a blank is not UTF-8: the whole file is 8-bit text.
    COMPILED latin1 = compile_and_show(printing("\"\xc3 \xa9\""));
    COMPILED by_code = compile_and_show(printing("chr$(195) + \" \" + chr$(169)"));
    ASSERT_EQ(latin1.result.status, 0) << latin1.result.err;
    EXPECT_EQ(latin1.screenshot, by_code.screenshot);
}

// Errors in UTF-8 sources: at the character's own line and column, columns counted in
// characters as editors show them.
TEST(SourceText, Utf8ErrorsAtCharacterColumns) {
    struct CASE {
        const char *line; // the second line of the source
        const char *error;
    } cases[] = {
        {"  print(\"\xc3\xa9\xe2\x82\xac\");",
         "app.txt:2:11: error: character is not in the console's character set"},
        {"  print(\"\xf0\x9f\x98\x80\");",
         "app.txt:2:10: error: character is not in the console's character set"},
        {"  bot_event(\"\xc3\xb1\"); @", "app.txt:2:19: error: syntax error"},
        {"  // \xc3\xa9t\xc3\xa9\n  x\xc3\xa9 = 1;", "app.txt:3:4: error: syntax error"},
    };
    for (const CASE &c : cases) {
        SCRATCH scratch("text-error");
        std::string source =
            scratch.file("app.txt", std::string("proc main() {\n") + c.line + "\n}\n");
        PROGRAM_RUN how;
        how.display = false;
        PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", source}, how);
        EXPECT_EQ(r.status, 1) << c.line;
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.error), std::string::npos) << c.line << "\n" << r.err;
        // The caret under the character: as many blanks as characters before it.
        size_t column = size_t(atoi(first.c_str() + first.find(':', first.find(':') + 1) + 1));
        ASSERT_GT(column, 0u) << first;
        std::string caret(column - 1, ' ');
        caret += "^\n";
        EXPECT_EQ(r.err.substr(r.err.size() - caret.size()), caret) << r.err;
        // The listing marks the same character (after the line number's nine places).
        std::string marker(column + 9, '-');
        marker[0] = '\n';
        marker += "^\n***ERROR: ";
        EXPECT_NE(read_file(scratch.path("app.lis")).find(marker), std::string::npos) << c.line;
    }
}

} // namespace
