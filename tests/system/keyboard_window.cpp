// A session at a real window (run under an X server of its own): keys and clicks sent by
// xdotool through the X server reach `key`, `key_hit`, `inkey$` and `mouse` of a running
// application, the session is recorded, and the recording replayed headless and fast gives
// the same frames: the same report line for every frame and the same last screen.
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Reports every frame and draws it as one column of a strip; Q ends it.
const char *const SESSION = R"(proc main() {
  var i, x, y, b, c$, s$;
  screen(160, 100);
  for (;;) {
    sync();
    i++;
    s$ = str$(key(130)) + str$(key_hit(90)) + str$(key(132));
    c$ = inkey$();
    while (c$ != "") {
      s$ = s$ + " " + str$(asc(c$));
      fill(i % 160, 40 + asc(c$) % 20, 1, 1, 60);
      c$ = inkey$();
    }
    mouse(x, y, b);
    if (key(130)) { fill(i % 160, 0, 1, 10, 40); }
    if (key_hit(90)) { fill(i % 160, 10, 1, 10, 80); }
    if (b) { fill(x, y, 3, 3, 120); }
    bot_event(str$(i) + " " + s$ + " " + str$(x) + " " + str$(y) + " " + str$(b));
    if (key_hit(81)) { return; }
  }
}
)";

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST(KeyboardWindow, RealKeysReachTheApplicationAndTheRecordingReplaysTheSession) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    ASSERT_EQ(run_tool({"xdotool", "version"}), 0) << "xdotool is missing (package xdotool)";
    std::string dir = make_scratch_folder("keyboard-window");
    ASSERT_FALSE(dir.empty());
    std::string source = dir + "/session.txt", recording = dir + "/recorded.txt";
    ASSERT_TRUE(write_file(source, SESSION));
    // At scale 1 window pixels are screen pixels, as the clicks below assume.
    STARTED_PROGRAM session = start_program({RUN, "--bot-stdio", "--scale=1", "--seconds=60",
                                             "--record-input=" + recording,
                                             "--screenshot=" + dir + "/live.png", source});
    // Each input is sent once the application has reported the one before (in a frame's line):
    // a key held down is seen for a frame at least, whatever the machine's load.
    size_t seen = 0;
    CHANGE_WAIT reports;
    reports.output(session.out);
    reports.program(session.pid);
    auto wait_for_report = [&](const std::string &text) {
        return wait_until(reports, std::chrono::seconds(20), [&] {
            size_t at = written_so_far(session.out).find(text, seen);
            if (at == std::string::npos) return false;
            seen = at + text.size();
            return true;
        });
    };
    PROGRAM_RESULT found = run_program(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^session - Console$"});
    std::string window = trimmed(found.out);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(run_tool({"xdotool", "windowfocus", "--sync", window}), 0);
    // A tap, a held arrow, Shift with a typed capital, a click; Q ends the session.
    run_tool({"xdotool", "key", "z"});
    EXPECT_TRUE(wait_for_report(" 010 ")) << "z hit";
    run_tool({"xdotool", "keydown", "Left"});
    EXPECT_TRUE(wait_for_report(" 100 ")) << "Left held";
    run_tool({"xdotool", "keyup", "Left"});
    run_tool({"xdotool", "type", "--delay", "40", "Hi"});
    EXPECT_TRUE(wait_for_report(" 105")) << "i typed";
    run_tool({"xdotool", "mousemove", "--window", window, "20", "30", "click", "1"});
    EXPECT_TRUE(wait_for_report(" 20 30 1\n")) << "the click";
    run_tool({"xdotool", "mousemove", "--window", window, "50", "60"});
    EXPECT_TRUE(wait_for_report(" 50 60 0\n")) << "the pointer";
    run_tool({"xdotool", "key", "q"});
    PROGRAM_RESULT live = wait_program(&session);
    ASSERT_EQ(live.status, 0) << live.err;

    // What the application saw: every key once, the text, the click where it was made.
    std::string out = live.out;
    EXPECT_NE(out.find(" 010 "), std::string::npos) << "z hit";
    EXPECT_NE(out.find(" 100 "), std::string::npos) << "Left held";
    EXPECT_NE(out.find(" 72"), std::string::npos) << "H typed";
    EXPECT_NE(out.find(" 105"), std::string::npos) << "i typed";
    EXPECT_NE(out.find(" 20 30 1\n"), std::string::npos) << "the click";
    EXPECT_NE(out.find(" 50 60 0\n"), std::string::npos) << "the pointer";
    std::string recorded = read_file(recording);
    EXPECT_NE(recorded.find(" down z\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" down shift\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" type H\n"), std::string::npos) << recorded;

    // The replay: the same line for every frame and the same last screen.
    PROGRAM_RUN headless;
    headless.display = false;
    PROGRAM_RESULT replay =
        run_program({RUN, "--headless", "--fast", "--bot-stdio", "--input=" + recording,
                     "--screenshot=" + dir + "/replay.png", source},
                    headless);
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, live.out);
    EXPECT_EQ(read_bytes(dir + "/replay.png"), read_bytes(dir + "/live.png"));
    EXPECT_FALSE(read_bytes(dir + "/live.png").empty());
    EXPECT_TRUE(remove_folder(dir));
}

} // namespace
