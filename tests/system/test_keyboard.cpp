// Keys, typed characters and latched mouse buttons as compiled programs read them, driven by
// `run --input` scripts headless and fast: held and hit, a down and up inside one frame, the
// typed queue, bad key codes, bad script lines with their numbers, recordings that replay to
// the same frames, and --seed.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Each frame: the frame number, the keys held, the keys hit, the characters typed (read until
// inkey$ gives "") and the mouse, as one bot event line.
const char *const REPORTER = R"(proc main() {
  var i, k, x, y, b, c$, s$;
  screen(64, 32);
  while (i < 4) {
    sync();
    i++;
    s$ = str$(i) + ":";
    for (k = 0; k < 256; k++) {
      if (key(k)) { s$ = s$ + " " + str$(k); }
    }
    s$ = s$ + " |";
    for (k = 0; k < 256; k++) {
      if (key_hit(k)) { s$ = s$ + " " + str$(k); }
    }
    s$ = s$ + " |";
    c$ = inkey$();
    while (c$ != "") {
      s$ = s$ + " " + str$(asc(c$));
      c$ = inkey$();
    }
    mouse(x, y, b);
    bot_event(s$ + " | " + str$(x) + " " + str$(y) + " " + str$(b));
  }
}
)";

// Tests write programs and input scripts into dir and start them through run, then compare the
// standard output, where the bot_event lines arrive, or the pictures, sounds and recordings
// written to files. Nothing is fed in while a program runs: all input comes from the script named
// on the command line.
class Keyboard : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("keyboard-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(remove_folder(dir)); }

    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a string. A name used again replaces the earlier text, which the loops over cases
    // rely on.
    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(write_file(path, text));
        return path;
    }

    // The arguments are taken by value so that the common options can be put in front of the
    // caller's list without changing it.
    PROGRAM_RESULT run(std::vector<std::string> args) {
        args.insert(args.begin(), {RUN, "--headless", "--fast", "--bot-stdio"});
        PROGRAM_RUN how;
        how.display = false;
        return run_program(args, how);
    }
};

// The report lines of frames without input, from the given frame to frame 4, where REPORTER stops:
// quiet_frames(3) gives the lines for 3 and 4. The position -32000 -32000 with button 0 is what a
// program reads while the script has placed no mouse.
std::string quiet_frames(int from) {
    std::string s;
    for (int i = from; i <= 4; i++) s += std::to_string(i) + ": | | | -32000 -32000 0\n";
    return s;
}

TEST_F(Keyboard, ScriptedKeysTypedCharactersAndButtons) {
    struct CASE {
        // The output column is the complete expected report. Each line gives the frame, then the
        // codes held, the codes hit, the characters typed and the mouse, with bars between them.
        const char *what, *script, *output;
    };
    // The table below keeps bare pointers into these strings, so they must be complete before it
    // is built and must not change afterwards.
    std::string quiet = quiet_frames(1);
    std::string seventy(70, 'k');
    // Seventy characters go into a queue that holds 64, so frame 1 reports the code of k, 107, 64
    // times. The other six are lost, not put off: frame 2 onwards must be quiet.
    std::string sixty_four;
    for (int i = 0; i < 64; i++) sixty_four += " 107";
    std::string overflow_out = "1: | |" + sixty_four + " | -32000 -32000 0\n" + quiet_frames(2);
    std::string overflow_script = "1 type " + seventy + "\n";
    // In the second case left goes down in frame 1 and up in frame 3, so 130 is held in frames 1
    // and 2 but hit only in 1. A press and release inside one frame still shows as held and hit
    // for that frame. The mouse click works likewise: frame 2 reads button 1, and the release
    // appears in frame 3. After `type` a hash is text, hence the 35, while after a key it starts a
    // comment.
    const CASE cases[] = {
        {"nothing", "", quiet.c_str()},
        {"held until up, hit once", "1 down left\n3 up left\n",
         "1: 130 | 130 | | -32000 -32000 0\n2: 130 | | | -32000 -32000 0\n"
         "3: | | | -32000 -32000 0\n4: | | | -32000 -32000 0\n"},
        {"down and up inside one frame are seen for one frame", "2 down z\n2 up z\n",
         "1: | | | -32000 -32000 0\n2: 90 | 90 | | -32000 -32000 0\n"
         "3: | | | -32000 -32000 0\n4: | | | -32000 -32000 0\n"},
        {"up, down, up inside one frame", "1 down x\n2 up x\n2 down x\n2 up x\n",
         "1: 88 | 88 | | -32000 -32000 0\n2: 88 | 88 | | -32000 -32000 0\n"
         "3: | | | -32000 -32000 0\n4: | | | -32000 -32000 0\n"},
        {"codes, names and single characters, lines out of order",
         "2 up space\n1 down 32\n1 DOWN F1\n1 down ;\n1 down enter\n1 down a # comment\n"
         "1 down digit5\n",
         "1: 13 32 53 59 65 141 | 13 32 53 59 65 141 | | -32000 -32000 0\n"
         "2: 13 53 59 65 141 | | | -32000 -32000 0\n3: 13 53 59 65 141 | | | -32000 -32000 0\n"
         "4: 13 53 59 65 141 | | | -32000 -32000 0\n"},
        {"typed characters in order, Backspace and Enter codes",
         "1 type ab\n1 type \\x08\\x0D\\\\ #\n3 type \\xE9\n",
         "1: | | 97 98 8 13 92 32 35 | -32000 -32000 0\n2: | | | -32000 -32000 0\n"
         "3: | | 233 | -32000 -32000 0\n4: | | | -32000 -32000 0\n"},
        {"the typed queue keeps 64", overflow_script.c_str(), overflow_out.c_str()},
        {"a click inside one frame reads as down for one frame",
         "1 mouse 5 6 0\n2 mouse 7 8 1\n2 mouse 7 8 0\n4 mouse -32000 -32000 0\n",
         "1: | | | 5 6 0\n2: | | | 7 8 1\n3: | | | 7 8 0\n4: | | | -32000 -32000 0\n"},
    };
    // The program stays the same for all cases; only the script is written anew for each.
    std::string source = write("report.txt", REPORTER);
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = write("script.txt", c.script);
        PROGRAM_RESULT r = run({"--input=" + script, source});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
}

TEST_F(Keyboard, KeyCodesOutsideTheTableFailAndUnnamedCodesReadZero) {
    // Status 2 goes with a `bad argument` error while the program runs; status 0 means that the
    // call returned and its value was printed.
    struct CASE {
        const char *call;
        int status;
    };
    // The table covers 0 to 255: -1 and 256 lie just outside and stop the program, while 0 and 255
    // at its ends are accepted. A code inside the range that belongs to no key, such as 200,
    // simply reads as 0.
    const CASE cases[] = {{"key(256)", 2},    {"key(-1)", 2},     {"key_hit(300)", 2},
                          {"key_hit(-5)", 2}, {"key(200)", 0},    {"key_hit(0)", 0},
                          {"key(255)", 0},    {"key_hit(127)", 0}};
    std::string script = write("all.txt", "1 down 200\n");
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.call);
        // The call is pasted into a small program, so `key(256)` becomes
        // `bot_event(str$(key(256)));` and its result is the only line of output.
        std::string source =
            write("bad.txt",
                  std::string("proc main() {\n  sync();\n  bot_event(str$(") + c.call + "));\n}\n");
        PROGRAM_RESULT r = run({source});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2)
            EXPECT_NE(r.err.find("bad argument"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.out, "0\n");
    }
}

TEST_F(Keyboard, BadScriptLinesAreReportedWithTheirNumberBeforeTheRun) {
    // The line is the one that the error must name, counted from 1, and message is a part of the
    // error text.
    struct CASE {
        const char *script;
        int line;
        const char *message;
    };
    const CASE cases[] = {
        {"1 down left\nx down a\n", 2, "frame number"},
        {"0 down a\n", 1, "frame number"},
        {"2147483648 down a\n", 1, "frame number"},
        {"-1 down a\n", 1, "frame number"},
        {"# comment\n\n   \n3 hop a\n", 4, "unknown event"},
        {"3\n", 1, "event expected"},
        {"1 down nokey\n", 1, "unknown key name"},
        {"1 up esc\n", 1, "unknown key name"},
        {"1 down\n", 1, "key expected"},
        {"1 down 200\n", 1, "no key has this code"},
        {"1 down 99999999999\n", 1, "bad key code"},
        {"1 down a b\n", 1, "unexpected text"},
        {"1 type\n", 1, "text expected"},
        {"1 type \n", 1, "text expected"},
        {"1 type a\\q\n", 1, "bad escape"},
        {"1 type \\x4\n", 1, "bad escape"},
        {"1 mouse 640 0 0\n", 1, "outside the screen"},
        {"1 mouse 0 480 0\n", 1, "outside the screen"},
        {"1 mouse 1 1 2\n", 1, "0 or 1"},
        {"1 mouse 1 1\n", 1, "button expected"},
        {"1 mouse -32000 -32000 1\n", 1, "outside the window"},
        {"1 mouse 1 1 0 0\n", 1, "unexpected text"},
        {"", 1, "zero byte"}, // the script is "1 type a", a zero byte, "b"
    };
    std::string source = write("report.txt", REPORTER);
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.script);
        std::string text = c.script;
        // A C string ends at its first zero byte, so the table cannot hold this script and an
        // empty entry stands for it. The length is given for the same reason: 8 characters, the
        // zero, the b and the newline make 11.
        if (text.empty()) text = std::string("1 type a\0b\n", 11);
        std::string script = write("bad-script.txt", text);
        PROGRAM_RESULT r = run({"--input=" + script, source});
        EXPECT_EQ(r.status, 1);
        // The error has to begin with the program, the script and the line, as in `run:
        // <script>:4: `. Calling rfind with position 0 looks only at the start of the text, so a
        // match further on does not count.
        std::string where = "run: " + script + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The script is checked before the source is compiled. The folder is new for this test and
        // no earlier case gets further than this one, so a report.run found here would come from
        // the run just made.
        EXPECT_FALSE(file_exists(dir + "/report.run"));
    }
    PROGRAM_RESULT r = run({"--input=" + dir + "/missing.txt", source});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos);
    // An empty value is refused for each of the three options, and a seed must also be a number
    // without a sign.
    for (const char *bad : {"--input=", "--record-input=", "--seed=", "--seed=-1", "--seed=x"}) {
        PROGRAM_RESULT o = run({bad, source});
        EXPECT_EQ(o.status, 1) << bad;
        EXPECT_NE(o.err.find("bad option"), std::string::npos) << bad;
    }
}

// What a session recorded replays to: the same reports, and the same screen at every frame.
TEST_F(Keyboard, RecordingReplaysToTheSameFrames) {
    // Each kind of input leaves its own mark in the row of the current frame: a held key at column
    // 0, a hit key at 16, a typed character at 32 and the mouse where it points. Nothing is
    // erased, so a later picture still shows earlier input. One character is taken per frame, so
    // `hello`, typed in frame 3, is drawn over frames 3 to 7, and h gives the width-independent
    // colour 120 with a position of its own. The loop never ends; --frames stops it.
    const char *painter = R"(proc main() {
  var i, x, y, b, c$;
  screen(64, 64);
  while (1) {
    sync();
    i++;
    if (key(130)) { fill(0, i % 64, 16, 1, 40); }
    if (key_hit(90)) { fill(16, i % 64, 16, 1, 80); }
    c$ = inkey$();
    if (c$ != "") { fill(32, i % 64, asc(c$) % 32, 1, 120); }
    mouse(x, y, b);
    if (b) { fill(x, y, 2, 2, 160); }
  }
}
)";
    std::string source = write("painter.txt", painter);
    // The session mixes keys that stay down over several frames with presses and clicks that begin
    // and end inside one, since a recording that kept only the state at the end of a frame would
    // lose the latter.
    std::string script = write("session.txt", "1 down left\n2 down z\n2 up z\n3 type hello\n"
                                              "4 up left\n5 mouse 10 11 1\n5 mouse 10 11 0\n"
                                              "6 mouse 20 21 1\n8 mouse 22 23 1\n9 mouse 22 23 0\n"
                                              "9 down left\n9 down z\n10 up z\n10 type \\x0D\n");
    std::string recording = dir + "/recorded.txt";
    // The last scripted event is in frame 10, so two frames follow in which nothing new may
    // appear.
    const int FRAMES = 12;
    PROGRAM_RESULT r = run({"--input=" + script, "--record-input=" + recording,
                            "--frames=" + std::to_string(FRAMES), source});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string recorded = read_file(recording);
    // The recording uses the script's own notation: the five characters come back as one line, and
    // both mouse events of frame 5 are kept in their order.
    EXPECT_NE(recorded.find("3 type hello\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("5 mouse 10 11 1\n5 mouse 10 11 0\n"), std::string::npos) << recorded;
    // Both scripts are played from the start up to each frame in turn, so a failure names the
    // first frame at which the two pictures part.
    for (int frame = 1; frame <= FRAMES; frame++) {
        SCOPED_TRACE(frame);
        std::string a = dir + "/a.png", b = dir + "/b.png";
        std::string frames = "--frames=" + std::to_string(frame);
        ASSERT_EQ(run({"--input=" + script, frames, "--screenshot=" + a, source}).status, 0);
        ASSERT_EQ(run({"--input=" + recording, frames, "--screenshot=" + b, source}).status, 0);
        EXPECT_EQ(read_bytes(a), read_bytes(b));
    }
    // Recording what a recording plays gives that recording again.
    std::string again = dir + "/again.txt";
    // The text itself must match, not just its effect: a recording is already in the form in which
    // the recorder writes it.
    ASSERT_EQ(run({"--input=" + recording, "--record-input=" + again,
                   "--frames=" + std::to_string(FRAMES), source})
                  .status,
              0);
    EXPECT_EQ(read_file(again), recorded);
}

TEST_F(Keyboard, SeedFixesTheRandomSequence) {
    std::string source = write("dice.txt", R"(proc main() {
  var i, s$;
  for (i = 0; i < 8; i++) { s$ = s$ + " " + str$(random(1, 1000000)); }
  sync();
  s$ = s$ + " " + str$(key(65));
  bot_event(s$);
}
)");
    // The program reads only key 65, the a. The typed text and the mouse are there to show that
    // unread events do not disturb the random draws either.
    std::string keys = write("keys.txt", "1 down a\n1 type abc\n1 mouse 3 3 1\n");
    PROGRAM_RESULT one = run({"--seed=1", source});
    PROGRAM_RESULT again = run({"--seed=1", "--input=" + keys, source});
    PROGRAM_RESULT two = run({"--seed=2", source});
    // This is the largest unsigned 64-bit number, so the whole range is taken and the seed is not
    // cut down to that of another run.
    PROGRAM_RESULT big = run({"--seed=18446744073709551615", source});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(again.status, 0);
    ASSERT_EQ(two.status, 0);
    ASSERT_EQ(big.status, 0);
    // The next check cuts two characters off the end, the key's 0 and the newline, and puts `1`
    // and a newline in their place. The output must be longer than that for the comparison to
    // cover any draws.
    ASSERT_GT(one.out.size(), 2u);
    // The same draws with or without events; only the key differs.
    EXPECT_EQ(one.out.substr(0, one.out.size() - 2) + "1\n", again.out);
    EXPECT_NE(one.out, two.out);
    EXPECT_NE(one.out, big.out);
    EXPECT_NE(two.out, big.out);
    EXPECT_EQ(run({"--seed=2", source}).out, two.out);
    // The noise voice draws from the same generators: a seeded run repeats its samples.
    std::string noise = write("noise.txt", R"(proc main() {
  var i;
  screen(32, 32);
  wave(1, 4); freq(1, 3000); volume(1, 255); adsr(1, 0, 0, 255, 0, 0); duration(1, -1);
  play(1);
  for (i = 0; i < 20; i++) { fill(0, 0, 4, 4, random(0, 255)); sync(); }
}
)");
    std::string a = dir + "/a.wav", b = dir + "/b.wav";
    // Only the first of the two runs gets the key script, so equal sound files also show that
    // input leaves the noise alone.
    ASSERT_EQ(run({"--seed=9", "--input=" + keys, noise, "-wav=" + a}).status, 0);
    ASSERT_EQ(run({"--seed=9", noise, "-wav=" + b}).status, 0);
    // A minimum size rules out two empty files that match each other.
    EXPECT_GT(read_bytes(a).size(), 10000u);
    EXPECT_EQ(read_bytes(a), read_bytes(b));
}

// Scripted keys change nothing for an application that reads none: the same frames and the
// same samples.
TEST_F(Keyboard, KeysLeaveAnApplicationThatReadsNoneAsItWas) {
    // The rectangle, its colour and the pitch change with every frame, so a program that fell out
    // of step would give another picture or another sound. The last rectangle starts at 117, 78
    // and still fits on the screen.
    std::string source = write("tune.txt", R"(proc main() {
  var i, x, y, b;
  screen(160, 120);
  freq(1, 1845); wave(1, 2); volume(1, 255); adsr(1, 0, 0, 255, 0, 0); duration(1, -1);
  play(1);
  for (i = 0; i < 40; i++) {
    fill(i * 3, i * 2, 20, 10, i + 20);
    freq(1, 1000 + i * 50);
    sync();
  }
}
)");
    // The events are spread from frame 1 to 31, all within the 40 frames that the program lasts,
    // and include keys, typed text and a mouse click.
    std::string keys = write("keys.txt", "1 down left\n2 type hello\n3 up left\n5 mouse 3 4 1\n"
                                         "6 mouse 3 4 0\n30 down z\n31 up z\n");
    std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(run({"--screenshot=" + a + ".png", source, "-wav=" + a + ".wav"}).status, 0);
    ASSERT_EQ(
        run({"--input=" + keys, "--screenshot=" + b + ".png", source, "-wav=" + b + ".wav"}).status,
        0);
    EXPECT_EQ(read_bytes(a + ".png"), read_bytes(b + ".png"));
    EXPECT_EQ(read_bytes(a + ".wav"), read_bytes(b + ".wav"));
    // Without this check, two sound files with nothing in them would pass as equal.
    EXPECT_GT(read_bytes(a + ".wav").size(), 1000u);
}

} // namespace
