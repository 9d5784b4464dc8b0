// The runner end to end: the built `run` started as a process (headless), its exit status,
// standard streams and the files it writes next to the source.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

class Runner : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("runner-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(remove_folder(dir)); }

    std::string write_source(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        write_file(path, text);
        return path;
    }

    // Runs `run` with args; display = false takes every display variable away; extra
    // variables replace those of the same name.
    PROGRAM_RESULT run(const std::vector<std::string> &args, bool display = true,
                       const std::vector<std::string> &extra = {}) {
        std::vector<std::string> all{RUN};
        all.insert(all.end(), args.begin(), args.end());
        PROGRAM_RUN how;
        how.display = display;
        how.environment = extra;
        return run_program(all, how);
    }
};

const char *const HELLO = "proc main() {\n"
                          "  screen(64, 32);\n"
                          "  fill(0, 0, 64, 32, 28);\n"
                          "  sync();\n"
                          "  sync();\n"
                          "}\n";
const char *const USAGE_BOX = "erreur:  dans windows explorer, avec la souris, \n"
                              "  faites glisser votre application sur run.exe \n";

TEST_F(Runner, WrongArgumentCountShowsTheUsageBoxAndCompilesNothing) {
    std::string source = write_source("app.txt", HELLO);
    const std::vector<std::vector<std::string>> cases = {
        {"--headless"},
        {"--headless", source, "b", "c"},
        {source, "b", "--headless", "c", "d"},
    };
    for (const auto &args : cases) {
        PROGRAM_RESULT r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, USAGE_BOX);
        EXPECT_FALSE(file_exists(dir + "/app.run"));
        EXPECT_FALSE(file_exists(dir + "/app.lis"));
    }
}

TEST_F(Runner, OwnOptions) {
    PROGRAM_RESULT r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *word : {"--headless", "--fast", "--frames=N", "--seconds=S",
                             "--screenshot=FILE.png", "-wav=", "--version"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Console - Version 14\n");
    for (const char *bad : {"--bogus", "--", "--frames=0", "--frames=3x", "--seconds=abc",
                            "--seconds=-1", "--screenshot=", "--help=1"}) {
        SCOPED_TRACE(bad);
        r = run({"--headless", bad, "x.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: run "), std::string::npos);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1); // one line
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Runner, NoDisplayWithoutHeadlessIsAnError) {
    std::string source = write_source("app.txt", HELLO);
    PROGRAM_RESULT r = run({source}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--headless"), std::string::npos);
    EXPECT_FALSE(file_exists(dir + "/app.run"));
    // The command line is checked before the display.
    r = run({}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE_BOX);
}

TEST_F(Runner, ProgramThatEndsByItselfExitsWithZero) {
    std::string source = write_source("app.txt", HELLO);
    PROGRAM_RESULT r = run({source, "--fast", "--headless"}); // options may stand anywhere
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir + "/app.run"));
    EXPECT_TRUE(file_exists(dir + "/app.lis"));
    // Paced as well, and with a program that never opens a screen.
    source = write_source("quiet.txt", "proc main() {\n  var i;\n  i = 1;\n}\n");
    r = run({"--headless", source});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Runner, HeadlessPointerStaysOutside) {
    std::string source = write_source("m.txt", "proc main() {\n  var x, y, b;\n  mouse(x, y, b);\n"
                                               "  bot_event(str$(x) + \" \" + str$(y) + \" \" + "
                                               "str$(b));\n}\n");
    PROGRAM_RESULT r = run({"--headless", "--fast", "--bot-stdio", source});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-32000 -32000 0\n");
}

TEST_F(Runner, CompileErrorExitsWithOneAndWritesTheListing) {
    std::string source = write_source("bad.txt", "proc main() {\n  screen(64, 32)\n}\n");
    PROGRAM_RESULT r = run({"--headless", source});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.txt:3:1: error:"), std::string::npos) << r.err;
    std::string listing = read_file(dir + "/bad.lis");
    EXPECT_NE(listing.find("^"), std::string::npos) << listing;
    EXPECT_FALSE(file_exists(dir + "/bad.run"));
}

TEST_F(Runner, RunTimeErrorExitsWithTwoAndWritesTheLine) {
    std::string source =
        write_source("div.txt", "proc main() {\n  var a;\n  screen(64, 32);\n  a = 1 / a;\n}\n");
    PROGRAM_RESULT r = run({"--headless", "--fast", source});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("error at PC="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": (division by zero) code -2 (see program.lis)"), std::string::npos);
}

TEST_F(Runner, FrameAndTimeLimitsEndEndlessPrograms) {
    std::string frames =
        write_source("frames.txt", "proc main() {\n  screen(8, 8);\n  while (1) { sync(); }\n}\n");
    std::string busy = write_source("busy.txt", "proc main() {\n  while (1) { }\n}\n");
    PROGRAM_RESULT r = run({"--headless", "--fast", "--frames=3", frames});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--headless", "--fast", "--seconds=0.25", busy});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--headless", "--seconds=0.2", frames}); // paced: machine time is real time
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Runner, WindowedRunsWhenADisplayExists) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (make test runs this under Xvfb)";
    // Building a real window takes long enough for a short program to end before it exists:
    // the screenshot is the same as without a display all the same.
    std::string source = write_source("app.txt", "proc main() {\n  screen(64, 32);\n"
                                                 "  fill(0, 0, 64, 32, 28);\n  sync();\n}\n");
    std::string png = dir + "/shot.png", reference = dir + "/reference.png";
    ASSERT_EQ(run({"--headless", "--screenshot=" + reference, source}).status, 0);
    PROGRAM_RESULT r = run({source, "--screenshot=" + png});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(png), read_file(reference));
    // The error screen waits in the window; paced machine time goes on meanwhile.
    std::string div =
        write_source("div.txt", "proc main() {\n  var a;\n  screen(64, 32);\n  a = 1 / a;\n}\n");
    r = run({div, "--seconds=0.5"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("(division by zero)"), std::string::npos);
}

// A preload library that hands the loader another file whenever a ".run" file is opened for
// reading: the way to give `run` a damaged application file after its own compiler has written
// a good one. Empty when no C compiler is there to build it.
std::string build_run_file_swapper(const std::string &dir) {
    const std::string c = dir + "/swap.c", so = dir + "/swap.so";
    write_file(c, "#define _GNU_SOURCE\n"
                  "#include <dlfcn.h>\n#include <fcntl.h>\n#include <stdarg.h>\n"
                  "#include <stdlib.h>\n#include <string.h>\n"
                  "int open(const char *path, int flags, ...) {\n"
                  "  static int (*real)(const char *, int, ...);\n"
                  "  if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "
                  "\"open\");\n"
                  "  va_list a; va_start(a, flags); int mode = va_arg(a, int); va_end(a);\n"
                  "  size_t n = strlen(path);\n"
                  "  const char *other = getenv(\"SWAP_RUN_FILE\");\n"
                  "  if (other && (flags & O_ACCMODE) == O_RDONLY && n > 4 &&\n"
                  "      strcmp(path + n - 4, \".run\") == 0) path = other;\n"
                  "  return real(path, flags, mode);\n"
                  "}\n");
    return run_tool({"cc", "-shared", "-fPIC", "-o", so, c, "-ldl"}) == 0 ? so : "";
}

TEST_F(Runner, DamagedApplicationFileShowsTheLoadingBox) {
    std::string source = write_source("app.txt", HELLO);
    ASSERT_EQ(run({"--headless", "--fast", source}).status, 0);
    std::string image = read_file(dir + "/app.run");
    ASSERT_GT(image.size(), 20u);
    std::string swapper = build_run_file_swapper(dir);
    if (swapper.empty()) GTEST_SKIP() << "no C compiler to build the preload library";
    std::string flipped = image;
    flipped[flipped.size() / 2] ^= 0x40;
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"truncated", image.substr(0, image.size() - 7)},
        {"flipped byte", flipped},
        {"too large", std::string(65536, 'x')},
        {"not an application", "proc main() { }\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string damaged = dir + "/damaged.bin";
        write_file(damaged, c.second);
        PROGRAM_RESULT r = run({"--headless", "--fast", source}, true,
                               {"LD_PRELOAD=" + swapper, "SWAP_RUN_FILE=" + damaged,
                                "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: loading .run failed\n");
    }
}

// Decodes a PNG with Pillow: "W H MODE distinct-colours first-pixel", or "" without Pillow.
std::string describe_png(const std::string &path) {
    PROGRAM_RESULT r = run_program(
        {"/usr/bin/python3", "-c",
         "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
         "print(im.size[0], im.size[1], im.mode, len(set(im.getdata())), im.getpixel((0, 0)))",
         path});
    return r.out.substr(0, r.out.find('\n') + 1);
}

TEST_F(Runner, ScreenshotIsAnRgbPngOfTheScreen) {
    std::string source = write_source("app.txt", HELLO);
    std::string png = dir + "/shot.png";
    PROGRAM_RESULT r = run({"--headless", "--fast", "--screenshot=" + png, source});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header = read_file(png).substr(0, 8);
    ASSERT_EQ(header, std::string("\x89PNG\r\n\x1a\n", 8));
    std::string d = describe_png(png);
    if (d.empty()) GTEST_SKIP() << "Pillow is not available to decode the PNG";
    EXPECT_EQ(d.substr(0, 10), "64 32 RGB ") << d; // decoded, checksums and all
    // A program whose screen stays 0 x 0 writes no file.
    std::string quiet = write_source("quiet.txt", "proc main() {\n}\n");
    r = run({"--headless", "--fast", "--screenshot=" + dir + "/none.png", quiet});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(dir + "/none.png"));
}

// Width and height from a PNG file's header; 0, 0 when it is missing or not a PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string &png) {
    std::string b = read_file(png);
    if (b.size() < 24 || b.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 ||
        b.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto word = [&](size_t at) {
        return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 |
               (uint32_t)(uint8_t)b[at + 2] << 8 | (uint32_t)(uint8_t)b[at + 3];
    };
    return {word(16), word(20)};
}

// An application that opens its screen and ends at once: the screen change usually reaches
// the runner merged into the end signal, before any window of that size was built. The
// screenshot must show the last frame all the same, and be what a longer run shows.
TEST_F(Runner, ScreenshotAfterAScreenChangeMergedIntoTheEnd) {
    std::string quick = write_source("quick.txt", "proc main() {\n  screen(64, 32);\n"
                                                  "  fill(0, 0, 64, 32, 28);\n  sync();\n}\n");
    std::string slow = write_source("slow.txt", "proc main() {\n  var i;\n  screen(64, 32);\n"
                                                "  fill(0, 0, 64, 32, 28);\n"
                                                "  while (i < 20) { sync(); i++; }\n}\n");
    std::string reference = dir + "/reference.png";
    ASSERT_EQ(run({"--headless", "--screenshot=" + reference, slow}).status, 0);
    std::string expected = read_file(reference);
    ASSERT_EQ(png_size(reference), std::make_pair(64u, 32u));
    for (const char *mode : {"--fast", "--seconds=100"}) // paced: the limit never ends it
        for (int i = 0; i < 8; i++) {
            SCOPED_TRACE(std::string(mode) + " run " + std::to_string(i));
            std::string png = dir + "/quick.png";
            unlink(png.c_str());
            PROGRAM_RESULT r = run({"--headless", mode, "--screenshot=" + png, quick});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(png), expected);
        }
}

TEST_F(Runner, WavOptionPrefixRules) {
    // A tenth of a second of a note: a recording only starts with the first sound.
    std::string source = write_source("app.txt", "proc main() {\n"
                                                 "  freq(1, 1845); wave(1, 2); volume(1, 255);\n"
                                                 "  adsr(1, 0, 0, 255, 0, 0); duration(1, 100);\n"
                                                 "  play(1); sleep(150);\n"
                                                 "}\n");
    PROGRAM_RESULT r = run({"--headless", "--fast", source, "-wav=" + dir + "/lower.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(file_exists(dir + "/lower.wav"));
    // Any other third argument is ignored without a message.
    for (const char *other : {"-wax=", "-wav", "wav="}) {
        r = run({"--headless", "--fast", source, std::string(other) + dir + "/ignored.wav"});
        EXPECT_EQ(r.status, 0) << other;
        EXPECT_EQ(r.err, "") << other;
        EXPECT_FALSE(file_exists(dir + "/ignored.wav")) << other;
    }
    for (const char *prefix : {"-WAV=", "-Wav="}) {
        std::string path = dir + "/" + std::string(prefix + 1, 3) + ".wav";
        r = run({"--headless", "--fast", source, std::string(prefix) + path});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_exists(path)) << prefix;
    }
}

} // namespace
