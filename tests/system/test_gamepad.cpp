// The four players' gamepads as compiled programs read them (pad, pad_axis), driven by
// `run --input` pad lines headless and fast: buttons latched as keys are, axes, players 1 to 4,
// player 1's pad holding its keys, bad arguments, bad script lines with their numbers, and
// recordings that replay to the same frames.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each test writes a small program and usually a pad script to a scratch folder, runs the built
// `run` on them and compares exit status, stdout and stderr with expected text. The reporting
// program prints one line per frame through bot_event, and frame() builds the same line on the C++
// side, so the two formats must change together. The first test fixes what scripted events read
// as, the next two cover rejected arguments and script lines, and the last feeds a recording back
// in as a script.
const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Each frame: the frame number, then per player the twelve buttons and the six axes, then
// the keys Z (90) and left (130) that player 1's pad holds.
const char *const REPORTER = R"(proc main() {
  var i, p, b, s$;
  screen(64, 32);
  while (i < 4) {
    sync();
    i++;
    s$ = str$(i) + ":";
    for (p = 1; p <= 4; p++) {
      s$ = s$ + " ";
      for (b = 0; b < 12; b++) s$ = s$ + str$(pad(p, b));
      for (b = 0; b < 6; b++) s$ = s$ + "," + str$(pad_axis(p, b));
    }
    bot_event(s$ + " | " + str$(key(90)) + str$(key(130)));
  }
}
)";

// One player's part with nothing held: twelve button digits, then six axes, each led by a comma as
// REPORTER prints them.
const std::string REST = "000000000000,0,0,0,0,0,0";

// A frame's line with player p's part given (the others at rest) and the two keys.
std::string frame(int i, int p, const std::string &part, const char *keys = "00") {
    // The number is the one REPORTER prints after its sync and increment, so the first frame is 1,
    // matching the frame numbers that start the script lines.
    std::string s = std::to_string(i) + ":";
    // With p = 0 no player matches, so all four parts are REST and the given part is ignored.
    for (int k = 1; k <= 4; k++) s += " " + (k == p ? part : REST);
    return s + " | " + keys + "\n";
}

class Gamepad : public ::testing::Test {
  protected:
    SCRATCH scratch{"gamepad-test"};

    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so no test has
        // to check for the binary or the folder itself.
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        ASSERT_FALSE(scratch.dir.empty());
    }

    PROGRAM_RESULT run(std::vector<std::string> args) {
        // The fixed options go in front, so a test's own options and the source file follow them;
        // args is a by-value copy, and the caller's list is unchanged.
        args.insert(args.begin(), {RUN, "--headless", "--fast", "--bot-stdio"});
        PROGRAM_RUN how;
        how.display = false;
        return run_program(args, how);
    }
};

TEST_F(Gamepad, ScriptedPadsOfFourPlayers) {
    struct CASE {
        const char *what, *script;
        std::string output;
    };
    // The digits follow pad()'s button index: "down a" sets the fifth digit (index 4), "down left"
    // the third and "down rshoulder" the last. An event shows in the frame its line names and
    // lasts until changed: lx set to -32768 at frame 1 still reads so at frame 2 and is 0 from
    // frame 3. A press and release both at frame 2 still read 1 there, then 0 at frame 3. For the
    // stick, -20000 holds the left key while -100 does not, though the raw axis value is printed
    // either way.
    const CASE cases[] = {
        {"no pad reads 0", "",
         frame(1, 0, "") + frame(2, 0, "") + frame(3, 0, "") + frame(4, 0, "")},
        {"player 1: A held until up holds Z; the D-pad's left holds the left key",
         "1 pad 1 down a\n2 pad 1 down left\n3 pad 1 up a\n3 pad 1 up left\n",
         frame(1, 1, "000010000000,0,0,0,0,0,0", "10") +
             frame(2, 1, "001010000000,0,0,0,0,0,0", "11") + frame(3, 1, REST) +
             frame(4, 1, REST)},
        {"player 2: a press inside one frame is seen for that frame",
         "2 pad 2 down rshoulder\n2 pad 2 up rshoulder\n",
         frame(1, 2, REST) + frame(2, 2, "000000000001,0,0,0,0,0,0") + frame(3, 2, REST) +
             frame(4, 2, REST)},
        {"player 3: every button by name, in any case",
         "1 pad 3 down up\n1 pad 3 down DOWN\n1 pad 3 down left\n1 pad 3 down right\n"
         "1 pad 3 down b\n1 pad 3 down x\n1 pad 3 down y\n1 pad 3 down start\n"
         "1 pad 3 down select\n1 pad 3 down lshoulder\n2 pad 3 up up\n",
         frame(1, 3, "111101111110,0,0,0,0,0,0") + frame(2, 3, "011101111110,0,0,0,0,0,0") +
             frame(3, 3, "011101111110,0,0,0,0,0,0") + frame(4, 3, "011101111110,0,0,0,0,0,0")},
        {"player 4: every axis, its extremes, and back to rest",
         "1 pad 4 axis lx -32768\n1 pad 4 axis ly 32767\n1 pad 4 axis rx 5\n"
         "1 pad 4 axis ry -5\n1 pad 4 axis lt 32767\n1 pad 4 axis rt 100\n3 pad 4 axis lx 0\n",
         frame(1, 4, "000000000000,-32768,32767,5,-5,32767,100") +
             frame(2, 4, "000000000000,-32768,32767,5,-5,32767,100") +
             frame(3, 4, "000000000000,0,32767,5,-5,32767,100") +
             frame(4, 4, "000000000000,0,32767,5,-5,32767,100")},
        {"player 1's left stick holds the arrows beyond the dead zone",
         "1 pad 1 axis lx -20000\n2 pad 1 axis lx -100\n",
         frame(1, 1, "000000000000,-20000,0,0,0,0,0", "01") +
             frame(2, 1, "000000000000,-100,0,0,0,0,0") +
             frame(3, 1, "000000000000,-100,0,0,0,0,0") +
             frame(4, 1, "000000000000,-100,0,0,0,0,0")},
    };
    std::string source = scratch.file("pads.txt", REPORTER);
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses the same script name, which works because each run has ended before
        // the next case writes.
        std::string script = scratch.file("script.txt", c.script);
        PROGRAM_RESULT r = run({"--input=" + script, source});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
}

TEST_F(Gamepad, PlayersButtonsAndAxesOutsideTheirRangesAreBad) {
    struct CASE {
        const char *call;
        int status;
    };
    // The pairs sit on the edges: player 4 with button 11 or axis 5 is the last accepted, while 0,
    // 5, 12, 6 and -1 fall just outside.
    const CASE cases[] = {{"pad(0, 0)", 2},       {"pad(5, 0)", 2},      {"pad(1, 12)", 2},
                          {"pad(1, -1)", 2},      {"pad_axis(1, 6)", 2}, {"pad_axis(0, 0)", 2},
                          {"pad(4, 11)", 0},      {"pad_axis(4, 5)", 0}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.call);
        std::string source = scratch.file(
            "bad.txt", std::string("proc main() {\n  sync();\n  bot_event(str$(") + c.call + "));\n}\n");
        PROGRAM_RESULT r = run({source});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2)
            EXPECT_NE(r.err.find("bad.txt:3:"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.out, "0\n");
    }
}

TEST_F(Gamepad, BadPadLinesAreReportedWithTheirNumber) {
    struct CASE {
        const char *line, *message;
    } cases[] = {
        {"1 pad 5 down a", "player expected (1 to 4)"},
        {"1 pad x down a", "player expected (1 to 4)"},
        {"1 pad 1 push a", "down, up or axis expected after the player"},
        {"1 pad 1 down q", "button expected"},
        {"1 pad 1 axis lz 0", "axis expected (lx ly rx ry lt rt)"},
        {"1 pad 1 axis lx 32768", "axis value expected (-32768 to 32767)"},
        {"1 pad 1 axis lx", "axis value expected"},
        {"1 pad 1 down a b", "unexpected text after the pad event"},
    };
    std::string source = scratch.file("pads.txt", REPORTER);
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.line);
        std::string script = scratch.file("script.txt", std::string("# two good lines\n"
                                                                    "1 pad 2 down a\n") +
                                                            c.line + "\n");
        PROGRAM_RESULT r = run({"--input=" + script, source});
        EXPECT_EQ(r.status, 1);
        // The message is matched as a prefix of what follows the number, so "axis value expected"
        // also accepts a longer text with the range.
        EXPECT_NE(r.err.find("script.txt:3: " + std::string(c.message)), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Gamepad, RecordingReplaysToTheSameFrames) {
    std::string source = scratch.file("pads.txt", REPORTER);
    // A is pressed and released within frame 1, so the recording must keep both events to
    // reproduce that frame.
    std::string script = scratch.file(
        "script.txt", "1 pad 1 down a\n1 pad 1 up a\n2 pad 1 down b\n2 pad 2 axis rt 999\n"
                      "3 pad 3 down start\n3 pad 4 axis lx -7\n4 pad 1 up b\n4 pad 3 up start\n");
    std::string recording = scratch.path("recording.txt");
    PROGRAM_RESULT first = run({"--input=" + script, "--record-input=" + recording, source});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string recorded = read_file(recording);
    // Only the presence of these lines is checked, not their order; the comparison of outputs
    // below covers the timing.
    for (const char *line : {"1 pad 1 down a\n", "1 pad 1 up a\n", "2 pad 2 axis rt 999\n",
                             "3 pad 3 down start\n", "3 pad 4 axis lx -7\n", "4 pad 1 up b\n"})
        EXPECT_NE(recorded.find(line), std::string::npos) << line << " in\n" << recorded;
    PROGRAM_RESULT replayed = run({"--input=" + recording, source});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    // The whole output is compared, so a lost or shifted event that alters any pad, axis or key
    // digit in the four frames fails here.
    EXPECT_EQ(replayed.out, first.out);
}

} // namespace
