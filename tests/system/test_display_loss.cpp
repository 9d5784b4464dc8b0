// The display going away ends a windowed run in order: on an X server of the test's own that is
// killed while the application runs, `run` writes its saved memory and finishes its recording,
// says "run: lost the connection to the display" as its one line on stderr and exits with 1.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/run/runtime/wav_file.h"
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// An X server of its own: Xvfb names the display it took through a pipe (-displayfd).
struct OWN_X_SERVER {
    pid_t pid = -1;
    std::string display;
    bool start() {
        int ends[2];
        if (pipe(ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24",
                                         "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        char number[32] = {};
        ssize_t n = started == 0 ? read(ends[0], number, sizeof number - 1) : -1;
        close(ends[0]);
        if (n <= 0) return false;
        display = ":";
        display += std::to_string(atoi(number)); // (":" + string trips g++ 12's -Wrestrict)
        return true;
    }
    void kill_it() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~OWN_X_SERVER() { kill_it(); }
};

TEST(DisplayLoss, AKilledXServerEndsTheRunInOrder) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    std::string dir = make_scratch_folder("display-loss");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(write_file(dir + "/app.txt",
                           "proc main() {\n  screen(64, 32);\n  store(0, 42);\n"
                           "  freq(1, 1845); wave(1, 2); volume(1, 255); adsr(1, 0, 0, 255, 0, 0);\n"
                           "  duration(1, -1); play(1);\n  sync();\n  bot_event(\"ready\");\n"
                           "  while (1) { store(0, 0); store(0, 42); sync(); }\n}\n"));
    OWN_X_SERVER x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start (package xvfb)";
    PROGRAM_RUN how;
    how.environment = {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=dummy"};
    STARTED_PROGRAM p = start_program({RUN, "--bot-stdio", "--save-dir=" + dir + "/saved",
                                       dir + "/app.txt", "-wav=" + dir + "/out.wav"},
                                      how);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(wait_for_text(p, p.out, "ready\n", std::chrono::seconds(10)))
        << written_so_far(p.err);
    x.kill_it();
    PROGRAM_RESULT r = wait_program(&p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "run: lost the connection to the display\n");
    std::vector<std::string> files = folder_entries(dir + "/saved");
    ASSERT_EQ(files.size(), 1u);
    std::string bytes = read_file(dir + "/saved/" + files[0]);
    ASSERT_EQ(bytes.size(), 1036u);
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x2a\0\0\0", 4));
    std::vector<int16_t> samples = wav_samples(dir + "/out.wav");
    EXPECT_GT(samples.size(), 0u);
    PROGRAM_RESULT soxi = run_program({"soxi", "-s", dir + "/out.wav"});
    EXPECT_EQ(soxi.out, std::to_string(samples.size()) + "\n");
    EXPECT_TRUE(remove_folder(dir));
}

} // namespace
