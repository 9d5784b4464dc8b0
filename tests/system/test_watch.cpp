// Live reload through the real `run --watch` (headless): the test edits the source as editors
// do, rewriting it in place or renaming a new file over it, and follows the run through its bot
// events, its stderr, its last picture and its sound recording.
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Waits up to 30 s for text to appear in an output of the program; false if it did not (also
// when the program ended without it).
bool wait_for(const STARTED_PROGRAM &p, int fd, const std::string &text) {
    return wait_for_text(p, fd, text, std::chrono::seconds(30));
}

// Waits up to 30 s for the program to end by itself, else ends it; its result.
PROGRAM_RESULT finish(STARTED_PROGRAM *p) {
    int status;
    if (wait_for_end(*p, std::chrono::seconds(30), &status)) {
        PROGRAM_RESULT r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = program_output_of(p->out);
        r.err = program_output_of(p->err);
        close(p->out);
        close(p->err);
        p->pid = -1;
        return r;
    }
    kill(p->pid, SIGKILL);
    PROGRAM_RESULT r = wait_program(p);
    r.status = -2; // did not end
    return r;
}

// The editors' two ways of saving.
void save_in_place(const std::string &path, const std::string &text) {
    ASSERT_TRUE(write_file(path, text));
}
void save_by_rename(const std::string &path, const std::string &text) {
    std::string fresh = path + ".new";
    ASSERT_TRUE(write_file(fresh, text));
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
}

// The first version: a small screen, then it waits without frames.
const char *const FIRST = "proc main() {\n"
                          "  screen(64, 32);\n"
                          "  paper(40);\n"
                          "  fill(0, 0, 8, 4, 32);\n"
                          "  sync();\n"
                          "  sync();\n"
                          "  bot_event(\"v1\");\n"
                          "  while (1) sleep(100);\n"
                          "}\n";
// The second: another screen size, a changed palette entry, a sprite and an endless tone.
const char *const SECOND =
    "image dot (8 * 8) { \"XXXXXXXX\" \"XXXXXXXX\" \"XXXXXXXX\" \"XXXXXXXX\"\n"
    "  \"XXXXXXXX\" \"XXXXXXXX\" \"XXXXXXXX\" \"XXXXXXXX\" }\n"
    "proc main() {\n"
    "  screen(96, 48);\n"
    "  define_color(20, 255, 255, 0);\n"
    "  sprite_image(0, dot);\n"
    "  sprite_color(0, 71);\n"
    "  sprite_pos(0, 4, 4);\n"
    "  sprite_on(0, 1);\n"
    "  wave(1, 2);\n"
    "  freq(1, 1845);\n"
    "  volume(1, 255);\n"
    "  adsr(1, 0, 0, 255, 0, 0);\n"
    "  duration(1, -1);\n"
    "  play(1);\n"
    "  sync();\n"
    "  sync();\n"
    "  bot_event(\"v2\");\n"
    "  while (1) sleep(100);\n"
    "}\n";
const char *const BROKEN = "proc main() {\n"
                           "  screen(64, 32)\n"
                           "  bot_event(\"v3\");\n"
                           "}\n";
// The mended one paints with entry 20 and shows frames until --frames ends the run.
const char *const MENDED = "proc main() {\n"
                           "  screen(64, 32);\n"
                           "  paper(20);\n"
                           "  fill(0, 0, 8, 4, 32);\n"
                           "  bot_event(\"v4\");\n"
                           "  while (1) sync();\n"
                           "}\n";

TEST(Watch, EachSaveRestartsTheApplicationAndACompileErrorWaitsForTheNext) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    SCRATCH scratch("watch-test");
    std::string source = scratch.file("game.txt", FIRST);
    std::string started = scratch.file("started", "");
    PROGRAM_RUN how;
    how.display = false;
    STARTED_PROGRAM p = start_program({RUN, "--headless", "--watch", "--bot-stdio", "--frames=10",
                                       "--screenshot=" + scratch.path("end.png"), source,
                                       "-wav=" + scratch.path("sound.wav")},
                                      how);
    ASSERT_GT(p.pid, 0);
    EXPECT_TRUE(wait_for(p, p.out, "v1\n"));
    save_in_place(source, SECOND);
    EXPECT_TRUE(wait_for(p, p.out, "v2\n"));
    save_by_rename(source, BROKEN);
    EXPECT_TRUE(wait_for(p, p.err, "game.txt:3:3: error: ';' expected"));
    save_by_rename(source, MENDED);
    PROGRAM_RESULT r = finish(&p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v1\nv2\nv4\n");
    // The compile error as a compiler prints it, and nothing else on stderr.
    EXPECT_EQ(r.err, source + ":3:3: error: ';' expected\n  bot_event(\"v3\");\n  ^\n");
    EXPECT_TRUE(file_exists(scratch.path("game.run")));
    // The compile error's own little program is gone from /tmp.
    PROGRAM_RESULT left = run_program(
        {"find", "/tmp", "-maxdepth", "1", "-name", "console-watch-*", "-newer", started});
    EXPECT_EQ(left.out, "");

    // Nothing of the second version is left: its screen size, palette entry and sprite are
    // gone, so the last picture is the mended source's own.
    SCRATCH alone("watch-alone");
    std::string fresh = alone.file("game.txt", MENDED);
    PROGRAM_RESULT one = run_program(
        {RUN, "--headless", "--frames=10", "--screenshot=" + alone.path("end.png"), fresh}, how);
    ASSERT_EQ(one.status, 0) << one.err;
    std::string picture = read_file(scratch.path("end.png"));
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(picture, read_file(alone.path("end.png")));

    // The tone of the second version sounded and stopped with it: the recording ends silent.
    std::vector<uint8_t> wav = read_bytes(scratch.path("sound.wav"));
    ASSERT_GT(wav.size(), 44u + 4u * 4410u);
    bool sounded = false, silent_end = true;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        int16_t sample = int16_t(wav[i] | wav[i + 1] << 8);
        if (sample != 0) sounded = true;
        if (i + 2 * 4410 >= wav.size() && sample != 0) silent_end = false; // last 0.1 s
    }
    EXPECT_TRUE(sounded);
    EXPECT_TRUE(silent_end);
}

TEST(Watch, AFirstCompileErrorWaitsForTheMend) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    SCRATCH scratch("watch-first");
    std::string source = scratch.file("game.txt", BROKEN);
    PROGRAM_RUN how;
    how.display = false;
    STARTED_PROGRAM p =
        start_program({RUN, "--headless", "--watch", "--bot-stdio", "--frames=10", source}, how);
    ASSERT_GT(p.pid, 0);
    EXPECT_TRUE(wait_for(p, p.err, "game.txt:3:3: error: ';' expected"));
    save_in_place(source, MENDED);
    PROGRAM_RESULT r = finish(&p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v4\n");
}

TEST(Watch, ACompiledFileCannotBeWatched) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    SCRATCH scratch("watch-run");
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT r =
        run_program({RUN, "--headless", "--watch", scratch.file("game.run", "x")}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--watch takes a source"), std::string::npos) << r.err;
}

} // namespace
