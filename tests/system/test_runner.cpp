// The runner end to end: the built `run` started as a process (headless), its exit status,
// standard streams and the files it writes next to the source.
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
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
const char *const USAGE = "usage: run [options] SOURCE|FILE.run [-wav=FILE.wav]\n"
                          "or drop a source onto the Console launcher; run --help tells more\n";
const std::string NO_SOURCE_BOX = std::string("run: no application given\n") + USAGE;
const std::string TOO_MANY_BOX = std::string("run: too many arguments\n") + USAGE;

// The box (and stderr) says what is wrong and how to start an application on this system.
TEST_F(Runner, WrongArgumentCountShowsTheUsageBoxAndCompilesNothing) {
    std::string source = write_source("app.txt", HELLO);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--headless"}, NO_SOURCE_BOX},
        {{"--headless", source, "b", "c"}, TOO_MANY_BOX},
        {{source, "b", "--headless", "c", "d"}, TOO_MANY_BOX},
    };
    for (const auto &[args, box] : cases) {
        PROGRAM_RESULT r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box);
        EXPECT_FALSE(file_exists(dir + "/app.run"));
        EXPECT_FALSE(file_exists(dir + "/app.lis"));
    }
}

TEST_F(Runner, OwnOptions) {
    PROGRAM_RESULT r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *word :
         {"--headless", "--fast", "--frames=N", "--seconds=S", "--screenshot=FILE.png",
          "-wav=", "--version", "--bot-stdio", "--open-listing", "--help", "FILE.run"})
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
    EXPECT_EQ(r.err, NO_SOURCE_BOX);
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
    EXPECT_NE(r.err.find(": (division by zero) code -2 (see div.lis)\n"), std::string::npos);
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

// In fast mode --seconds=S is S x 250,000 instructions: the same count every run, twice the
// count for twice the time (the saved count at the end tells how far the loop went).
TEST_F(Runner, FastTimeLimitIsAnInstructionCount) {
    std::string app = write_source("counted.txt", "var n;\nproc main() {\n"
                                                  "  while (1) {\n    n++;\n    store(0, n);\n"
                                                  "  }\n}\n");
    auto count_after = [&](const char *seconds, const char *folder) -> int64_t {
        std::string saved = dir + "/" + folder;
        PROGRAM_RESULT r =
            run({"--headless", "--fast", std::string("--seconds=") + seconds,
                 "--save-dir=" + saved, app});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string bytes = only_file_in(saved);
        if (bytes.size() != 1036) return -1;
        return int64_t(uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 |
                       uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24);
    };
    int64_t once = count_after("0.4", "a"), again = count_after("0.4", "b"),
            twice = count_after("0.8", "c");
    EXPECT_GT(once, 1000);
    EXPECT_EQ(once, again);
    EXPECT_LE(std::abs(twice - 2 * once), 1) << once << " then " << twice;
}

// A paced run whose frames nobody on the runner's side looks at takes them on the machine's
// thread: headless without a window, and in a window while the runner waits for events. Saved
// memory still reaches its file while the run goes on (a frame after a store is handed to the
// runner, which writes), and the screen changes that rebuild the window meanwhile are safe
// (ThreadSanitizer runs this too).
TEST_F(Runner, PacedRunWritesSavedMemoryWhileItRuns) {
    std::string app =
        write_source("counter.txt", "var n;\nproc main() {\n  while (1) {\n"
                                    "    n++;\n    if (n % 15 == 0) screen(64 + n % 97, 48);\n"
                                    "    store(0, n);\n    sync();\n  }\n}\n");
    const char *display = getenv("DISPLAY");
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "in a window" : "headless");
        if (windowed && (!display || !*display)) continue; // make test runs this under Xvfb
        std::string saved = dir + (windowed ? "/saved-windowed" : "/saved");
        std::vector<std::string> args = {RUN, "--seconds=60", "--save-dir=" + saved, app};
        if (!windowed) args.insert(args.begin() + 1, "--headless");
        STARTED_PROGRAM p = start_program(args);
        ASSERT_GT(p.pid, 0);
        // The stored count as the file says, 0 while there is none.
        auto count = [&]() -> uint32_t {
            std::string bytes = only_file_in(saved);
            if (bytes.size() != 1036) return 0;
            return uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 |
                   uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24;
        };
        // Looked at again at each change in the folder (or its making).
        CHANGE_WAIT w;
        w.folder(saved);
        w.program(p.pid);
        uint32_t first = 0, later = 0;
        wait_until(w, std::chrono::seconds(30), [&] { return (first = count()) != 0; });
        EXPECT_GT(first, 0u) << "nothing written while running";
        wait_until(w, std::chrono::seconds(30), [&] { return (later = count()) > first + 20; });
        EXPECT_GT(later, first + 20) << "not written again frame after frame";
        kill(p.pid, SIGTERM);
        PROGRAM_RESULT r = wait_program(&p);
        EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no previous"), std::string::npos) << r.err;
    }
}

TEST_F(Runner, WindowedRunsWhenADisplayExists) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    // Building a real window takes long enough for a short program to end before it exists:
    // the screenshot is the same as without a display all the same.
    std::string source = write_source("app.txt", "proc main() {\n  screen(64, 32);\n"
                                                 "  fill(0, 0, 64, 32, 28);\n  sync();\n}\n");
    std::string png = dir + "/shot.png", reference = dir + "/reference.png";
    ASSERT_EQ(run({"--headless", "--screenshot=" + reference, source}).status, 0);
    PROGRAM_RESULT r = run({source, "--screenshot=" + png});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(png), read_file(reference));
    // A frame limit can end the run on a frame that the window took while it was still the one
    // built before the application's screen (its change not yet followed): the screenshot and
    // the recording have that frame all the same, paced and fast.
    std::string endless = write_source("endless.txt", "proc main() {\n  screen(64, 32);\n"
                                                      "  fill(0, 0, 64, 32, 28);\n"
                                                      "  while (1) sync();\n}\n");
    RGB_PICTURE expected;
    ASSERT_TRUE(read_png(reference, &expected));
    const std::string gif = dir + "/run.gif";
    for (const char *pacing : {"--seconds=60", "--fast"}) { // paced: the limit never ends it
        SCOPED_TRACE(pacing);
        std::remove(png.c_str());
        std::remove(gif.c_str());
        r = run({pacing, "--frames=1", "--screenshot=" + png, endless});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(png), read_file(reference));
        r = run({pacing, "--frames=1", "--record-gif=" + gif, endless});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<GIF_FRAME> frames;
        ASSERT_TRUE(read_gif_frames(gif, dir, &frames));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].picture.width == expected.width &&
                    frames[0].picture.rgb == expected.rgb);
    }
    // Fast, the machine composes ahead of the frame the runner takes, and the screen change of
    // a later frame can come before the run ends: the picture is the last frame taken, at its
    // size, with a window as without.
    std::string resized = write_source("resized.txt", "var f;\nproc main() {\n"
                                                      "  screen(64, 32);\n  while (1) {\n"
                                                      "    f++;\n    if (f == 3) screen(32, 16);\n"
                                                      "    if (f == 6) screen(80, 40);\n"
                                                      "    fill(f % 8, 0, 1, 1, 40 + f);\n"
                                                      "    sync();\n  }\n}\n");
    const int sizes[][2] = {{64, 32}, {64, 32}, {32, 16}, {32, 16}, {32, 16}, {80, 40}, {80, 40}};
    for (int frames = 1; frames <= 7; frames++) {
        RGB_PICTURE shots[2];
        for (int windowed = 0; windowed < 2; windowed++) {
            SCOPED_TRACE(std::to_string(frames) + (windowed ? " windowed" : " headless"));
            std::remove(png.c_str());
            std::vector<std::string> args = {"--fast", "--frames=" + std::to_string(frames),
                                             "--screenshot=" + png, resized};
            if (!windowed) args.insert(args.begin(), "--headless");
            ASSERT_EQ(run(args).status, 0);
            ASSERT_TRUE(read_png(png, &shots[windowed]));
            EXPECT_EQ(shots[windowed].width, sizes[frames - 1][0]);
            EXPECT_EQ(shots[windowed].height, sizes[frames - 1][1]);
        }
        EXPECT_TRUE(shots[0].rgb == shots[1].rgb) << "frame " << frames;
    }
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
    ASSERT_FALSE(swapper.empty()) << "no C compiler to build the preload library (package gcc)";
    std::string flipped = image;
    flipped[flipped.size() / 2] ^= 0x40;
    const struct {
        const char *reason;
        std::string bytes;
    } cases[] = {
        {"the file is empty", ""},
        {"broken compressed image", image.substr(0, image.size() - 7)},
        {"checksum mismatch (the file is damaged)", flipped},
        {"too large for an application", std::string(65536, 'x')},
        {"not a console application", "proc main() { }\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        std::string damaged = dir + "/damaged.bin";
        write_file(damaged, c.bytes);
        PROGRAM_RESULT r = run({"--headless", "--fast", source}, true,
                               {"LD_PRELOAD=" + swapper, "SWAP_RUN_FILE=" + damaged,
                                "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: loading .run failed: " + dir + "/app.run: " + c.reason + "\n");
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
    ASSERT_FALSE(d.empty()) << "Pillow is missing to decode the PNG (package python3-pil)";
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
    // Before the source it is the same.
    r = run({"--headless", "--fast", "-wav=" + dir + "/before.wav", source});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir + "/before.wav"));
    EXPECT_FALSE(file_exists(dir + "/-wav=" + dir + "/before.lis"));
    // Any other second argument, or a second recording, is refused and nothing is written.
    for (const char *other : {"-wax=", "-wav", "wav=", "-wav="}) {
        std::vector<std::string> args = {"--headless", "--fast", source,
                                         std::string(other) + dir + "/ignored.wav"};
        if (std::string(other) == "-wav=") args.insert(args.begin(), "-wav=" + dir + "/x.wav");
        r = run(args);
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_NE(r.err.find("run: "), std::string::npos) << other;
        EXPECT_FALSE(file_exists(dir + "/ignored.wav")) << other;
        EXPECT_FALSE(file_exists(dir + "/x.wav")) << other;
    }
    for (const char *prefix : {"-WAV=", "-Wav="}) {
        std::string path = dir + "/" + std::string(prefix + 1, 3) + ".wav";
        r = run({"--headless", "--fast", source, std::string(prefix) + path});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_exists(path)) << prefix;
    }
}

// Compile errors as compilers print them, each case a source, its stderr after the source
// path and a piece of its listing. Every error in the text has its place, line 1 column 1 too,
// and the rules for main are told at the declaration; the source line follows with its tabs
// and a caret under the column; an error about a name quotes the name on stderr, while the
// listing keeps its message.
TEST_F(Runner, CompileErrorsAtTheirPlaceWithTheLineAndTheName) {
    const struct {
        const char *text;
        const char *diagnostic;
        const char *listed;
    } cases[] = {
        {"porc main() {\n}\n", ":1:1: error: end of source expected\nporc main() {\n^\n",
         "AT LINE: 1 COLUMN: 1\n"},
        {"/* note */\nproc main() { }\n", ":1:1: error: end of source expected\n/* note */\n^\n",
         "AT LINE: 1 COLUMN: 1\n"},
        {"# note\nproc main() { }\n", ":1:1: error: syntax error\n# note\n^\n",
         "AT LINE: 1 COLUMN: 1\n"},
        {"proc main(a) {\n}\n\n\n",
         ":1:11: error: procedure 'main' must not have parameters\nproc main(a) {\n          ^\n",
         "AT LINE: 1 COLUMN: 11\n"},
        {"func main() {\n  return 1;\n}\n",
         ":1:6: error: 'main' must be a procedure\nfunc main() {\n     ^\n",
         "AT LINE: 1 COLUMN: 6\n"},
        {"proc main() {\n\tvar n;\n\tn = count + 1;\n}\n",
         ":3:6: error: variable not declared: 'count'\n\tn = count + 1;\n\t    ^\n",
         "***ERROR: variable not declared\n"},
        {"proc main() {\n  jump();\n}\n",
         ":2:3: error: procedure not found: 'jump'\n  jump();\n  ^\n",
         "***ERROR: procedure not found\n"},
        {"var a, a;\nproc main() { }\n",
         ":1:8: error: name already declared: 'a'\nvar a, a;\n       ^\n",
         "***ERROR: name already declared\n"},
        {"proc main() {\n  var s$;\n  s$ += 1;\n}\n",
         ":3:3: error: variable must have integer type: 's$'\n  s$ += 1;\n  ^\n",
         "***ERROR: variable must have integer type\n"},
        {"proc p() { }\nproc main() {\n  var x;\n  x = p();\n}\n",
         ":4:7: error: function required instead of procedure: 'p'\n  x = p();\n      ^\n",
         "***ERROR: function required instead of procedure\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string source = write_source("s8.txt", c.text);
        PROGRAM_RESULT r = run({"--headless", source});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, source + c.diagnostic);
        EXPECT_NE(read_file(dir + "/s8.lis").find(c.listed), std::string::npos);
    }
}

// The PC of the "error at PC=" line; 0 when there is none.
unsigned long error_pc(const std::string &err) {
    unsigned long pc = 0;
    size_t at = err.find("error at PC=");
    if (at != std::string::npos) sscanf(err.c_str() + at, "error at PC=%lu", &pc);
    return pc;
}

// A run-time error names its source place from the compilation just done, then the line of
// the screen, which names the real listing; stderr lines end without blanks. A compiled file
// run on its own has no source map: the screen line only.
TEST_F(Runner, RunTimeErrorsNameTheirSourcePlace) {
    std::string source =
        write_source("div.txt", "proc main() {\n\tvar a;\n\tscreen(64, 32);\n\ta = 1 / a;\n}\n");
    PROGRAM_RESULT r = run({"--headless", "--fast", source});
    EXPECT_EQ(r.status, 2);
    std::string pc = std::to_string(error_pc(r.err));
    std::string screen_line = "error at PC=" + pc + " : (division by zero) code -2 (see div.lis)\n";
    EXPECT_EQ(r.err, source + ":4:8: run-time error: division by zero (code -2, PC=" + pc +
                         ")\n\ta = 1 / a;\n\t      ^\n" + screen_line);
    EXPECT_NE(read_file(dir + "/div.lis").find("*** PC=" + pc + "\n"), std::string::npos);

    // The compiled file alone: loaded as it is, neither compiled nor listed again.
    ASSERT_TRUE(write_file(dir + "/div.lis", "kept\n"));
    std::string compiled = read_file(dir + "/div.run");
    r = run({"--headless", "--fast", dir + "/div.run"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, screen_line);
    EXPECT_EQ(read_file(dir + "/div.lis"), "kept\n");
    EXPECT_EQ(read_file(dir + "/div.run"), compiled);
    r = run({"--headless", "--fast", write_source("hello.txt", HELLO)});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--headless", "--fast", dir + "/hello.run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A file named .run that is no sound application is refused with the loader's reason.
TEST_F(Runner, UnloadableApplicationFilesSayWhy) {
    std::string source = write_source("app.txt", HELLO);
    ASSERT_EQ(run({"--headless", "--fast", source}).status, 0);
    std::string image = read_file(dir + "/app.run");
    ASSERT_GT(image.size(), 20u);
    std::string stored = image.substr(0, 1) == std::string(1, '\0') ? image : "";
    ASSERT_EQ(mkdir((dir + "/folder.run").c_str(), 0700), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file is empty"},
        {image.substr(0, image.size() - 7), "broken compressed image"},
        {std::string(65536, 'x'), "too large for an application"},
        {"proc main() { }\n", "not a console application"},
        {std::string(1, '\0') + "short", "too short for an application"},
    };
    for (const auto &[bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        std::string path = write_source("damaged.run", bytes);
        PROGRAM_RESULT r = run({"--headless", "--fast", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: loading .run failed: " + path + ": " + reason + "\n");
    }
    PROGRAM_RESULT r = run({"--headless", dir + "/missing.run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: loading .run failed: " + dir + "/missing.run: No such file or directory\n");
    r = run({"--headless", dir + "/folder.run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: loading .run failed: " + dir + "/folder.run: Is a directory\n");
}

// Starts `run` with a window in a thread, presses Esc (or another key) in its window once it
// shows and gives the result. Empty (status -1) when xdotool cannot find or reach the window.
// Runs `run` in a window and presses a key in it once the program has written ready (when
// given) on stdout or stderr and its window is there: a machine under load (two cores, a
// sanitizer) may take seconds to reach the state the key is meant for.
PROGRAM_RESULT run_and_press_escape(const std::vector<std::string> &args,
                                    const char *key = "Escape", const std::string &ready = "") {
    std::vector<std::string> all{RUN};
    all.insert(all.end(), args.begin(), args.end());
    STARTED_PROGRAM p = start_program(all);
    // First the program's own word that it is ready, read from its outputs without a word to
    // the X server while it starts; a program that ended meanwhile is reported as it ended.
    if (!ready.empty() && p.pid > 0) {
        CHANGE_WAIT w;
        w.started(p);
        bool said = wait_until(w, std::chrono::seconds(60), [&] {
            return written_so_far(p.out).find(ready) != std::string::npos ||
                   written_so_far(p.err).find(ready) != std::string::npos;
        });
        if (!said && !program_runs(p)) return wait_program(&p);
    }
    // The window once mapped (visible), focused before the key goes to it.
    bool pressed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pressed && p.pid > 0 && std::chrono::steady_clock::now() < deadline) {
        std::string id = wait_for_window(p, {"--onlyvisible", "--name", " - Console$"},
                                         std::chrono::seconds(30));
        if (id.empty()) break;
        pressed = run_tool({"xdotool", "windowfocus", "--sync", id, "key", key}) == 0;
    }
    return wait_program(&p);
}

// A run-time error in a window: the status is 2 however the run ends, and the limits end the
// error screen as they end any run.
TEST_F(Runner, ErrorScreenEndsWithTwoByEscAndByTheLimits) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    std::string div =
        write_source("div.txt", "proc main() {\n  var a;\n  screen(64, 32);\n  a = 1 / a;\n}\n");
    for (const std::vector<std::string> &limit :
         {std::vector<std::string>{"--frames=5"}, {"--fast", "--seconds=1"}, {"--seconds=0.5"}}) {
        SCOPED_TRACE(limit[0]);
        std::vector<std::string> args = limit;
        args.push_back(div);
        PROGRAM_RESULT r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("(division by zero)"), std::string::npos);
    }
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (package xdotool)";
    PROGRAM_RESULT r = run_and_press_escape({div}, "Escape", "(division by zero)");
    EXPECT_EQ(r.status, 2) << r.err;
    // Esc without an error still ends with 1.
    std::string loop =
        write_source("loop.txt", "proc main() {\n  screen(64, 32);\n  while (1) sync();\n}\n");
    r = run_and_press_escape({loop});
    EXPECT_EQ(r.status, 1) << r.err;
}

// Saved memory is written at the end however a windowed run ends: by Esc, and by closing the
// window (Alt+F4, the same way out as the close button: the process ends on the GUI thread),
// as the last frame left it: a store after that frame, with no frame after it, is not kept.
TEST_F(Runner, SavedMemoryIsWrittenAtEscAndWhenTheWindowCloses) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (package xdotool)";
    // The last store comes after the last frame; the key waits for the bot event that follows.
    std::string app = write_source("keeper.txt", "var n;\nproc main() {\n  screen(64, 32);\n"
                                                 "  store(0, 5);\n  sync();\n"
                                                 "  for (n = 0; n < 4000; n++) {}\n"
                                                 "  store(0, 6);\n  sync();\n  store(0, 7);\n"
                                                 "  bot_event(\"stored\");\n"
                                                 "  while (1) n++;\n}\n");
    struct {
        const char *key;
        int status;
    } ways[] = {{"Escape", 1}, {"alt+F4", 0}};
    for (auto &way : ways) {
        SCOPED_TRACE(way.key);
        std::string saved = dir + "/saved-" + way.key;
        PROGRAM_RESULT r =
            run_and_press_escape({"--bot-stdio", "--save-dir=" + saved, app}, way.key, "stored\n");
        EXPECT_EQ(r.status, way.status) << r.err;
        std::string bytes = only_file_in(saved);
        ASSERT_EQ(bytes.size(), 1036u);
        EXPECT_EQ(bytes.substr(8, 4), std::string("\x06\0\0\0", 4)); // slot 0, little-endian
    }
}

// A window-mode run with sound on a machine without a working audio device: nothing but the
// program's own messages on stderr.
TEST_F(Runner, SoundWithoutAnAudioDeviceKeepsStderrQuiet) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    std::string source = write_source("snd.txt", "proc main() {\n  screen(64, 32);\n"
                                                 "  freq(1, 1845); wave(1, 2); volume(1, 255);\n"
                                                 "  adsr(1, 0, 0, 255, 0, 0); duration(1, -1);\n"
                                                 "  play(1); sleep(600);\n}\n");
    PROGRAM_RESULT r = run({source});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

} // namespace
