// Inputs of `run` are bounded: /dev/zero on standard input with --bot-stdio costs bounded
// memory, a bot line longer than a string is cut to one (said on stderr) and stays a string of
// the limit, a device or FIFO given as the source is refused at once, and a FIFO at the
// saved-memory path is refused without blocking the run.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

class Inputs : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("inputs-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }
    PROGRAM_RESULT run(std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), RUN);
        PROGRAM_RUN how;
        how.display = false;
        how.input = input;
        return run_program(args, how);
    }
};

TEST_F(Inputs, DevZeroOnStandardInputCostsBoundedMemory) {
    ASSERT_TRUE(write_file(dir + "/app.txt", "var n;\nproc main() {\n  while (n < 60) {\n"
                                             "    n++;\n    sleep(5);\n    sync();\n  }\n}\n"));
    std::vector<std::string> args = {RUN, "--headless", "--bot-stdio", dir + "/app.txt"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/zero", O_RDONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, RUN.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    struct rusage usage;
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kilobytes"; // a second of /dev/zero: gigabytes
}

// A sender faster than the application: the reader takes about 4 MB of lines and then waits,
// so standard input fills up and the sender is held, instead of the run's memory growing.
TEST_F(Inputs, TheBotBacklogIsBounded) {
    ASSERT_TRUE(write_file(dir + "/app.txt", "proc main() {\n  bot_event(\"up\");\n"
                                             "  while (1) sync();\n}\n"));
    PROGRAM_RUN how;
    how.display = false;
    how.input_open = true;
    STARTED_PROGRAM p = start_program({RUN, "--headless", "--bot-stdio", dir + "/app.txt"}, how);
    ASSERT_GT(p.pid, 0);
    int in = p.in;
    ASSERT_GE(in, 0);
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    std::string lines;
    for (int i = 0; i < 4096; i++) lines += std::string(255, 'm') + "\n";
    size_t sent = 0;
    // Sends until the pipe has stayed full for a fifth of a second (the reader waits), at most
    // 64 MB: a reader without a bound takes them all. The fifth of a second is the time in which
    // nothing must happen, so poll's timeout, not a wait for an event.
    while (sent < (64u << 20)) {
        ssize_t n = write(in, lines.data(), lines.size());
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        pollfd room = {in, POLLOUT, 0};
        if (poll(&room, 1, 200) == 0) break;
    }
    kill(p.pid, SIGKILL);
    wait_program(&p);
    EXPECT_LT(sent, size_t(8) << 20) << "bytes taken from a sender with no reader behind";
}

TEST_F(Inputs, ALongBotLineIsCutToAString) {
    ASSERT_TRUE(write_file(dir + "/app.txt",
                           "var s$, t$;\nproc main() {\n  bot_message(s$);\n"
                           "  bot_event(str$(len(s$)) + \" \" + right$(s$, 2));\n"
                           "  bot_message(t$);\n  bot_event(t$);\n  s$ = s$ + \"y\";\n}\n"));
    std::string line(1000000, 'x');
    line[8190] = 'a'; // the 8191st character (mid$ counts from 1)
    PROGRAM_RESULT r =
        run({"--headless", "--fast", "--bot-stdio", dir + "/app.txt"}, line + "\nshort\n");
    EXPECT_EQ(r.out, "8192 ax\nshort\n");
    EXPECT_NE(r.err.find("run: a bot message line of 1000000 bytes is cut to the 8192 characters"),
              std::string::npos)
        << r.err;
    // The cut string is a whole string: one more byte is too long.
    EXPECT_NE(r.err.find("string too long"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2);
}

TEST_F(Inputs, NonRegularFilesAreRefusedWithoutWaiting) {
    std::string fifo = dir + "/pipe.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &source : {std::string("/dev/zero"), fifo}) {
        PROGRAM_RESULT r = run({"--headless", "--fast", source});
        EXPECT_EQ(r.status, 1) << source;
        EXPECT_NE(r.err.find("cannot open " + source + ": not a regular file"), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(file_exists("/dev/zero.lis"));
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"pipe.txt"});
    // A FIFO where the saved memory's file goes: the run goes on with memory only.
    ASSERT_TRUE(write_file(dir + "/app.txt", "proc main() { store(1, 2); bot_event(\"ran\"); }\n"));
    std::string saved = dir + "/saved";
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    PROGRAM_RESULT first = run({"--headless", "--fast", "--save-dir=" + saved, dir + "/app.txt"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> files = folder_entries(saved);
    ASSERT_EQ(files.size(), 1u);
    std::string key = saved + "/" + files[0];
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
    PROGRAM_RESULT r =
        run({"--headless", "--fast", "--bot-stdio", "--save-dir=" + saved, dir + "/app.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

} // namespace
