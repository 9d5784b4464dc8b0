// run's option table: the parser takes each option's spellings and refuses bad values, and the
// manual page, README and the completion hold exactly what the table makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/run/options.h"
#include "tests/support/files.h"

namespace {

struct PARSED {
    int status; // -2: go on
    int argc;
};

// The options keep pointers into argv (the save folder, the file names), as they do into main's
// arguments: the words stay alive until the next parse.
PARSED parse(std::vector<std::string> words) {
    static std::vector<std::string> kept;
    kept = std::move(words);
    options = OPTIONS{};
    std::vector<char *> argv;
    static std::string program = "run";
    argv.push_back(program.data());
    for (std::string &w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = (int)argv.size() - 1, status = -2;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int done = take_options(&argc, argv.data(), &status);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return {done ? status : -2, argc};
}

TEST(Options, TakesEachSpellingAndRefusesBadValues) {
    PARSED p = parse({"--headless", "game.txt", "--frames=3", "--seconds=1.5", "--scale=auto",
                      "--bot-bytes", "--seed=7", "--save-dir=d", "-wav=x.wav"});
    EXPECT_EQ(p.status, -2);
    EXPECT_EQ(p.argc, 3); // run game.txt -wav=x.wav
    EXPECT_EQ(options.headless, 1);
    EXPECT_EQ(options.frames, 3);
    EXPECT_EQ(options.seconds, 1.5);
    EXPECT_EQ(options.scale, 0);
    EXPECT_EQ(options.bot_stdio, 1);
    EXPECT_EQ(options.bot_bytes, 1);
    EXPECT_EQ(options.seeded, 1);
    EXPECT_EQ(options.seed, 7u);
    EXPECT_STREQ(options.save_dir, "d");
    EXPECT_EQ(parse({"--scale=3"}).status, -2);
    EXPECT_EQ(options.scale, 3);
    for (const char *bad :
         {"--bogus", "--", "--frames=0", "--frames=3x", "--frames", "--seconds=abc",
          "--seconds=-1", "--seconds=inf", "--screenshot=", "--help=1", "--scale=9", "--scale=",
          "--seed=-1", "--headlessly", "--save-dir"})
        EXPECT_EQ(parse({bad, "x.txt"}).status, -1) << bad;
    EXPECT_EQ(parse({"--help"}).status, 0);
    EXPECT_EQ(parse({"--version", "x.txt"}).status, 0);
}

// Every option is in --help and the usage line, and --help keeps to its width.
TEST(Options, HelpNamesEveryOption) {
    std::string help = help_text(), usage = usage_line();
    for (int k = 0; k < OPTION_COUNT; k++) {
        const OPTION &o = OPTION_TABLE[k];
        std::string spelled = o.name;
        if (o.argument) spelled += std::string("=") + o.argument;
        EXPECT_NE(help.find("  " + spelled), std::string::npos) << spelled;
        EXPECT_NE(usage.find("[" + spelled + "]"), std::string::npos) << spelled;
    }
    EXPECT_EQ(usage.find('\n'), usage.size() - 1);
    for (size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 92u) << help.substr(at, end - at);
}

TEST(Options, CommittedFilesAreWhatTheTableMakes) {
    for (int i = 0; i < GENERATED_FILE_COUNT; i++) {
        const GENERATED_FILE &g = GENERATED_FILES[i];
        std::string text = read_file(std::string(CONSOLE_SOURCE_DIR) + "/" + g.path);
        std::string made = text;
        ASSERT_EQ(replace_region(&made, g.begin, g.end, g.content()), 0) << g.path;
        EXPECT_EQ(text, made) << g.path << " differs from console/run/options.cpp's table: run "
                              << "make options-doc (the run_options_doc target) and commit both";
    }
}

} // namespace
