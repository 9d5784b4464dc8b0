// Esc from an application that the studio runs (F5) brings the studio back, in a real window
// on an X server of the test's own with the key sent by xdotool: the studio's edit made after
// it is saved, so the run went on in the studio and was not ended by the Esc.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// The application reports that it runs, then keeps the machine busy without a frame, so that
// the script's frames wait for the studio's.
const char *const SOURCE = "var i;\n"
                           "image ball (8 * 1, 16 colors)\n{\n  \"        \"\n}\n"
                           "proc main() {\n"
                           "  bot_event(\"running\");\n"
                           "  while (1) i++;\n"
                           "}\n";

TEST(StudioWindow, EscFromTheApplicationComesBackToTheStudio) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    ASSERT_EQ(run_tool({"xdotool", "version"}), 0) << "xdotool is missing (package xdotool)";
    SCRATCH scratch("studio-esc");
    setenv("XDG_DATA_HOME", scratch.path("data").c_str(), 1);
    std::string source = scratch.file("art.txt", SOURCE);
    // F5 at frame 3; after the studio is back: a dot at (0, 0) of the canvas, Ctrl+S.
    std::string input = scratch.file("esc.in", "3 down f5\n4 up f5\n6 mouse 152 56 1\n"
                                               "7 mouse 0 0 0\n9 down control\n10 down s\n"
                                               "11 up s\n12 up control\n");
    STARTED_PROGRAM studio = start_program({RUN, "--edit", "--fast", "--bot-stdio", "--frames=16",
                                            "--input=" + input, source});
    ASSERT_TRUE(wait_for_text(studio, studio.out, "running", std::chrono::seconds(20)));
    PROGRAM_RESULT found =
        run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^art - Console$"});
    std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(run_tool({"xdotool", "windowfocus", "--sync", window}), 0);
    EXPECT_EQ(run_tool({"xdotool", "key", "Escape"}), 0);
    PROGRAM_RESULT r = wait_program(&studio);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(source).find("  \"X       \"\n"), std::string::npos) << read_file(source);
}

} // namespace
