// Text as Linux users write it, through the real `run`: bot streams in UTF-8 both ways (the
// console's 8-bit text is ISO 8859-1) and raw bytes with --bot-bytes.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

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

} // namespace
