// Signals end `run` in order: SIGINT, SIGTERM and SIGHUP during a run end it as Esc does (saved
// memory written, the GIF and WAV recordings finished and whole, exit status 1, no temporary
// file left); during a compile they remove its temporary files; after kill -9 the next compile
// removes the temporaries that the killed one left.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/run/runtime/wav_file.h"
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

class Signals : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("signals-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }
    // Hidden temporary files in folder (".NAME.PID-XXXXXXXX") and partial recordings; with a
    // process id, only that process's.
    std::vector<std::string> temporaries(const std::string &folder, pid_t pid = 0) {
        std::vector<std::string> found;
        std::string own = "." + std::to_string(pid) + "-";
        for (const std::string &e : folder_entries(folder))
            if ((e[0] == '.' || e.find(".partial-") != std::string::npos ||
                 e.find(".tmp-") != std::string::npos) &&
                (pid == 0 || e.find(own) != std::string::npos))
                found.push_back(e);
        return found;
    }
};

// Waits (up to 10 s) until the started program has written text to its standard output (or has
// ended).
bool wait_for_output(const STARTED_PROGRAM &p, const std::string &text) {
    return wait_for_text(p, p.out, text, std::chrono::seconds(10));
}

TEST_F(Signals, DuringARunTheyEndItAsEsc) {
    ASSERT_TRUE(write_file(dir + "/app.txt",
                           "proc main() {\n  screen(64, 32);\n  store(0, 42);\n"
                           "  freq(1, 1845); wave(1, 2); volume(1, 255); adsr(1, 0, 0, 255, 0, 0);\n"
                           "  duration(1, -1); play(1);\n  sync();\n  sleep(100);\n"
                           "  store(1, 7);\n  sync();\n  bot_event(\"ready\");\n"
                           "  while (1) { store(0, 0); store(0, 42); sync(); }\n}\n"));
    ASSERT_TRUE(write_file(dir + "/out.wav", "an earlier recording"));
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        std::string saved = dir + "/saved-" + std::to_string(number);
        PROGRAM_RUN how;
        how.display = false;
        how.input = "\n"; // a pipe that stays open would keep the bot reader waiting: it ends
        STARTED_PROGRAM p = start_program({RUN, "--headless", "--bot-stdio", "--save-dir=" + saved,
                                           "--record-gif=" + dir + "/out.gif", dir + "/app.txt",
                                           "-wav=" + dir + "/out.wav"},
                                          how);
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(wait_for_output(p, "ready\n"));
        kill(p.pid, number);
        PROGRAM_RESULT r = wait_program(&p);
        EXPECT_EQ(r.status, 1) << r.err;
        // The recordings are finished: a GIF ends with its trailer, the WAV's header counts all
        // of its samples (and soxi agrees), the earlier file replaced.
        std::string gif = read_file(dir + "/out.gif");
        ASSERT_GT(gif.size(), 6u);
        EXPECT_EQ(gif.substr(0, 6), "GIF89a");
        EXPECT_EQ(gif.back(), ';');
        std::vector<int16_t> samples = wav_samples(dir + "/out.wav");
        EXPECT_GE(samples.size(), 4410u); // the tenth of a second before "ready" at least
        PROGRAM_RESULT soxi = run_program({"soxi", "-s", dir + "/out.wav"});
        EXPECT_EQ(soxi.out, std::to_string(samples.size()) + "\n");
        // Saved memory holds the last frame's state: slot 0 is 42 at every frame's end.
        std::vector<std::string> files = folder_entries(saved);
        ASSERT_EQ(files.size(), 1u);
        std::string bytes = read_file(saved + "/" + files[0]);
        ASSERT_EQ(bytes.size(), 1036u);
        EXPECT_EQ(bytes.substr(8, 8), std::string("\x2a\0\0\0\x07\0\0\0", 8));
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        ASSERT_TRUE(write_file(dir + "/out.wav", "an earlier recording"));
    }
}

TEST_F(Signals, DuringACompileTheTemporariesGo) {
    // A source whose listing takes a while to write.
    std::string source = "proc main() { }\n";
    std::string line = "// a comment line of the large source, to be listed\n";
    while (source.size() < (24u << 20)) source += line;
    std::string big = dir + "/big.txt";
    ASSERT_TRUE(write_file(big, source));
    for (int number : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(number));
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; attempt++) {
            PROGRAM_RUN how;
            how.display = false;
            STARTED_PROGRAM p = start_program({RUN, "--headless", "--fast", "--frames=1", big}, how);
            ASSERT_GT(p.pid, 0);
            // Signalled once a temporary file of the compile is there.
            for (int i = 0; i < 200000 && !caught; i++) {
                caught = !temporaries(dir, p.pid).empty();
                if (!caught && waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
                    p.pid = -1;
                    break;
                }
            }
            pid_t pid = p.pid;
            if (pid > 0) kill(pid, number);
            PROGRAM_RESULT r = wait_program(&p);
            if (caught && number != SIGKILL) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_EQ(temporaries(dir, pid), std::vector<std::string>{});
            }
        }
        EXPECT_TRUE(caught) << "no compile was caught writing";
    }
    // The temporaries a killed compile left are removed by the next compile of the source.
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", "--frames=1", big}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

} // namespace
